#include "reporters/annotations.hpp"

#include <algorithm>
#include <optional>

#include "quorbel/debug_text/escape_core.hpp"
#include "reporters/text_forms.hpp"

namespace quorbel::harness {
namespace {

constexpr std::string_view kCheckFailed = "check failed at ";
// The line under an exception that escaped a test body: its test's place.
constexpr std::string_view kInTheTest = "\n  in the test at ";

// The workflow command's escapes (`%`, CR and LF; `:` and `,` in a
// property), and every other control character, non-printable or byte that
// is not UTF-8 escaped as the console escapes it: nothing reaches the log
// raw (a terminal sequence, a NUL).
std::string escaped(std::string_view text, bool property) {
  std::string out;
  out.reserve(text.size());
  debug_text::for_each_code_point(
      text,
      [&](char32_t c, std::string_view bytes) {
        switch (c) {
          case U'%':
            out += "%25";
            break;
          case U'\r':
            out += "%0D";
            break;
          case U'\n':
            out += "%0A";
            break;
          case U':':
            out += property ? "%3A" : ":";
            break;
          case U',':
            out += property ? "%2C" : ",";
            break;
          default:
            append_printable(out, c, bytes, true);  // line breaks are taken above
        }
      },
      [&](unsigned char byte) { append_printable(out, byte); });
  return out;
}

// "FILE:LINE:COLUMN:" split from the right, so a file may hold ':'.
struct Position {
  std::string_view file;
  std::string_view line;
  std::string_view column;
};

bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<Position> position_of(std::string_view text) {
  if (!text.ends_with(':')) return std::nullopt;
  text.remove_suffix(1);
  const std::size_t column_at = text.rfind(':');
  if (column_at == std::string_view::npos) return std::nullopt;
  const std::size_t line_at = text.rfind(':', column_at - 1);
  if (line_at == std::string_view::npos || column_at == 0) return std::nullopt;
  Position position{text.substr(0, line_at), text.substr(line_at + 1, column_at - line_at - 1),
                    text.substr(column_at + 1)};
  if (position.file.empty() || !all_digits(position.line) || !all_digits(position.column)) {
    return std::nullopt;
  }
  return position;
}

// A report's line without the fixture stage it may start with
// ("set-up failed: check failed at ...").
std::string_view without_stage(std::string_view line) {
  for (const std::string_view stage : {"set-up failed: ", "tear-down failed: "}) {
    if (line.starts_with(stage)) return line.substr(stage.size());
  }
  return line;
}

// Where the message that starts at `at` ends: at the empty line before the
// next check's block or the next try's header, else at the end.
std::size_t end_of_message(std::string_view report, std::size_t at) {
  for (std::size_t gap = report.find("\n\n", at); gap != std::string_view::npos;
       gap = report.find("\n\n", gap + 1)) {
    const std::string_view next = report.substr(gap + 2);
    if (without_stage(next).starts_with(kCheckFailed) || next.starts_with("try ")) return gap;
  }
  return report.size();
}

}  // namespace

std::string annotation_data(std::string_view text) {
  return escaped(text, false);
}

std::string annotation_property(std::string_view text) {
  return escaped(text, true);
}

std::vector<std::string> annotations_of(std::string_view name, std::string_view report) {
  std::vector<std::string> lines;
  const std::string title = annotation_property(name);
  // Every line that starts a check's block, and the block's message after it.
  std::size_t at = 0;
  while (at < report.size()) {
    const std::size_t end_of_line = std::min(report.find('\n', at), report.size());
    const std::string_view line = without_stage(report.substr(at, end_of_line - at));
    if (line.starts_with(kCheckFailed)) {
      if (const auto position = position_of(line.substr(kCheckFailed.size()))) {
        const std::size_t message_at = std::min(end_of_line + 1, report.size());
        const std::size_t message_end = end_of_message(report, message_at);
        std::string file(position->file);
        std::ranges::replace(file, '\\', '/');
        lines.push_back(
            "::error file=" + annotation_property(file) + ",line=" + std::string(position->line) +
            ",col=" + std::string(position->column) + ",title=" + title +
            "::" + annotation_data(report.substr(message_at, message_end - message_at)));
        at = message_end;
        continue;
      }
    }
    at = end_of_line + 1;
  }
  if (lines.empty()) {
    // No check's block: the test's own place, where an escaped exception's
    // report gives it (FILE:LINE, at its end).
    std::string place;
    if (const std::size_t in = report.rfind(kInTheTest); in != std::string_view::npos) {
      const std::string_view rest = report.substr(in + kInTheTest.size());
      const std::size_t line_at = rest.rfind(':');
      if (rest.find('\n') == std::string_view::npos && line_at != std::string_view::npos &&
          line_at > 0 && all_digits(rest.substr(line_at + 1))) {
        std::string file(rest.substr(0, line_at));
        std::ranges::replace(file, '\\', '/');
        place = "file=" + annotation_property(file) +
                ",line=" + std::string(rest.substr(line_at + 1)) + ',';
      }
    }
    lines.push_back("::error " + place + "title=" + title + "::" + annotation_data(report));
  }
  return lines;
}

std::vector<std::string> note_annotations(std::string_view name,
                                          const std::vector<TestNote>& notes) {
  std::vector<std::string> lines;
  const std::string title = annotation_property(name);
  for (const TestNote& note : notes) {
    std::string line = "::notice ";
    const std::string position_text = note.position + ':';
    if (const auto position = position_of(position_text)) {
      std::string file(position->file);
      std::ranges::replace(file, '\\', '/');
      line += "file=" + annotation_property(file) + ",line=" + std::string(position->line) +
              ",col=" + std::string(position->column) + ',';
    }
    lines.push_back(line + "title=" + title + "::" + annotation_data(note.text));
  }
  return lines;
}

}  // namespace quorbel::harness
