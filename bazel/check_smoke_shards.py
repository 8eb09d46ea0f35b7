#!/usr/bin/env python3
"""Checks a sharded Bazel run of api_smoke_tests: every smoke test ran in
exactly one shard, and the shards' JUnit reports hold the three testcases.

  bazel test //crates/service:api_smoke_tests && bazel/check_smoke_shards.py
"""
import glob
import os
import re
import sys
import xml.etree.ElementTree as ElementTree

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LOGS = os.path.join(ROOT, "bazel-testlogs", "crates", "service", "api_smoke_tests")
EXPECTED = sorted(["api_smoke_tests_health_endpoint", "api_smoke_tests_recipient_snapshot",
                   "api_smoke_tests_service_runtime_status"])


def main():
    shards = sorted(glob.glob(os.path.join(LOGS, "shard_*_of_3")))
    if len(shards) != 3:
        sys.exit(f"expected 3 shards under {LOGS}, found {len(shards)}")
    ran, reported = [], []
    for shard in shards:
        with open(os.path.join(shard, "test.log"), encoding="utf-8") as log:
            ran += re.findall(r"^test (\S+) \.\.\. ok$", log.read(), re.MULTILINE)
        report = ElementTree.parse(os.path.join(shard, "test.xml"))
        reported += [case.get("name") for case in report.iter("testcase")]
    if sorted(ran) != EXPECTED:
        sys.exit(f"the shards ran {sorted(ran)}, not each smoke test once")
    if sorted(reported) != EXPECTED:
        sys.exit(f"the shards' reports hold {sorted(reported)}, not the three testcases")
    print("each smoke test ran in exactly one of 3 shards; the reports hold all three")


if __name__ == "__main__":
    main()
