/*
 * Builds an indented XML document in one string, appended to as the calls arrive. A start tag is
 * left open so that attributes can still be added; the next text or child ends it, and closing the
 * element straight away gives the self-closing form. The stack of open names supplies both the end
 * tags and the depth of the indentation, and finishing unwinds it.
 */
#include "harness/xml_writer.hpp"

#include "debug_text/escape.hpp"

namespace quorbel::harness {
namespace {

enum class Context { text, attribute };

void append_escaped(std::string& out, std::string_view value, Context context) {
  while (!value.empty()) {
    const debug_text::Utf8Step step = debug_text::decode_utf8(value);
    // Dropping one byte keeps the loop moving: two stray 0xFF bytes give two replacement
    // characters.
    if (step.length == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      value.remove_prefix(1);
      continue;
    }
    const char32_t c = step.code_point;
    switch (c) {
      case U'&':
        out += "&amp;";
        break;
      case U'<':
        out += "&lt;";
        break;
      case U'>':
        out += "&gt;";
        break;
      case U'"':
        out += context == Context::attribute ? "&quot;" : "\"";
        break;
      // A parser turns a raw line break or tab in an attribute value into a space; a reference
      // survives.
      case U'\n':
        out += context == Context::attribute ? "&#10;" : "\n";
        break;
      case U'\r':
        out += "&#13;";
        break;
      case U'\t':
        out += context == Context::attribute ? "&#9;" : "\t";
        break;
      default:
        if (c < 0x20 || c == 0xFFFE || c == 0xFFFF) {
          // Not representable in XML 1.0, not even as a reference.
          const std::string escaped = debug_text::quoted(value.substr(0, step.length));
          out.append(escaped, 1, escaped.size() - 2);
        } else {
          out.append(value.substr(0, step.length));
        }
    }
    value.remove_prefix(step.length);
  }
}

}  // namespace

XmlWriter::XmlWriter() : out_("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") {}

void XmlWriter::end_start_tag() {
  if (in_start_tag_) {
    out_ += '>';
    in_start_tag_ = false;
  }
}

void XmlWriter::indent() {
  // Indentation next to text would become part of the content. Runs before the new name is pushed,
  // so a root gets no indent and its child two spaces.
  if (!has_text_) {
    if (!open_.empty()) out_ += '\n';
    out_.append(open_.size() * 2, ' ');
  }
}

XmlWriter& XmlWriter::open(std::string_view name) {
  end_start_tag();
  indent();
  out_ += '<';
  out_ += name;
  open_.emplace_back(name);
  in_start_tag_ = true;
  has_text_ = false;
  return *this;
}

XmlWriter& XmlWriter::attribute(std::string_view name, std::string_view value) {
  out_ += ' ';
  out_ += name;
  out_ += "=\"";
  append_escaped(out_, value, Context::attribute);
  out_ += '"';
  return *this;
}

XmlWriter& XmlWriter::text(std::string_view content) {
  end_start_tag();
  append_escaped(out_, content, Context::text);
  has_text_ = true;
  return *this;
}

XmlWriter& XmlWriter::close() {
  if (in_start_tag_) {
    out_ += "/>";
    in_start_tag_ = false;
  } else {
    // Without text the end tag gets its own line, one level shallower than the children.
    if (!has_text_) {
      out_ += '\n';
      out_.append((open_.size() - 1) * 2, ' ');
    }
    out_ += "</" + open_.back() + '>';
  }
  open_.pop_back();
  has_text_ = false;
  return *this;
}

std::string XmlWriter::finish() && {
  while (!open_.empty()) {
    close();
  }
  out_ += '\n';
  return std::move(out_);
}

}  // namespace quorbel::harness
