#!/usr/bin/env python3
"""Writes the README's Bazel workspace, word for word, into a folder: its
WORKSPACE, BUILD and .bazelrc from the Bazel part of "Use from your
project", and greeting_tests.cpp from its first C++ block, with the
README's clone folder replaced by this checkout's (or CLONE). CI then runs
`bazel test //:greeting_tests` there.

  bazel/readme_consumer.py FOLDER [CLONE]
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
README_CLONE = "/src/quorbel-service"


def fenced(text, language):
    """The fenced blocks of `language` in `text`, in order."""
    return re.findall(r"^```" + language + r"\n(.*?)^```$", text, re.MULTILINE | re.DOTALL)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    folder = sys.argv[1]
    clone = os.path.abspath(sys.argv[2] if len(sys.argv) == 3 else ROOT)
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as readme:
        text = readme.read()
    start = text.find("**Bazel**")
    end = text.find("\nCI checks each of these ways", start)
    if start == -1 or end == -1:
        sys.exit("README.md has no Bazel part under \"Use from your project\"")
    bazel = text[start:end]
    blocks = fenced(bazel, "python")
    rc = re.search(r"^    (build --cxxopt=\S+)$", bazel, re.MULTILINE)
    cpp = fenced(text, "cpp")
    if len(blocks) != 2 or rc is None or not cpp or README_CLONE not in blocks[0]:
        sys.exit("README.md's Bazel part does not hold a WORKSPACE, a BUILD and a .bazelrc")
    files = {
        "WORKSPACE": blocks[0].replace(README_CLONE, clone),
        "BUILD": blocks[1],
        ".bazelrc": rc.group(1) + "\n",
        "greeting_tests.cpp": cpp[0],
    }
    os.makedirs(folder, exist_ok=True)
    for name, content in files.items():
        with open(os.path.join(folder, name), "w", encoding="utf-8") as out:
            out.write(content)


if __name__ == "__main__":
    main()
