/*
 * Builds XML by appending to one string, with a stack of open element names that supplies both the
 * end tags and the indentation. A start tag is left without its `>` until a child, text, raw
 * markup or close() follows, so attributes must come before those. Text just written suppresses
 * the next layout whitespace, which would otherwise become part of the content.
 */
#include "writers/xml_writer.hpp"

#include "abrupt/escapes.hpp"
#include "quorbel/debug_text/escape_core.hpp"

namespace quorbel::harness {
namespace {

void append_escaped(std::string& out, std::string_view value,
                    std::span<const debug_text::Replacement> escapes) {
  debug_text::for_each_code_point(
      value,
      [&](char32_t c, std::string_view bytes) {
        if (const std::string_view* escape = debug_text::find_replacement(escapes, c)) {
          out += *escape;
        } else if (xml_cannot_carry(c)) {
          // Not representable in XML 1.0, not even as a reference.
          debug_text::append_code_point_escape(out, c);
        } else {
          out += bytes;
        }
      },
      [&out](unsigned char) { out += "\xEF\xBF\xBD"; });  // U+FFFD
}

// The longest escape of one byte of input: a control character, `\u{1f}`.
constexpr std::size_t kLongestEscape = 6;

// Backs `at` up to the start of a UTF-8 sequence.
std::size_t code_point_start(std::string_view text, std::size_t at) {
  // Continuation bytes look like 10xxxxxx: in C3 A9, an `at` on A9 moves back to C3. Position 0
  // and the end of the text stay as they are.
  while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) {
    --at;
  }
  return at;
}

}  // namespace

std::string fitted_for_xml(std::string_view text, std::size_t most) {
  // Skips the trial escaping when even six bytes for each input byte would fit: with `most` at
  // 9,000,000, that is any text up to 1,500,000 bytes.
  if (text.size() * kLongestEscape <= most) return std::string(text);
  std::string escaped;
  append_escaped(escaped, text, kXmlAttributeEscapes);
  if (escaped.size() <= most) return std::string(text);
  // Each side then fits whatever it holds.
  const std::size_t side = most / 2 / kLongestEscape;
  const std::size_t head = code_point_start(text, side);
  // The text is longer than `most` / 6 here, hence than two sides, so the subtraction cannot wrap.
  // Moving back keeps a split character whole in the tail, while the head drops it.
  const std::size_t tail = code_point_start(text, text.size() - side);
  return std::string(text.substr(0, head)) + "\n[... " + std::to_string(tail - head) +
         " bytes left out ...]\n" + std::string(text.substr(tail));
}

XmlWriter::XmlWriter() : out_("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") {}

XmlWriter::XmlWriter(Fragment fragment) : base_(fragment.depth) {}

void XmlWriter::end_start_tag() {
  if (in_start_tag_) {
    out_ += '>';
    in_start_tag_ = false;
  }
}

void XmlWriter::indent() {
  if (!has_text_) {
    if (!open_.empty() || base_ > 0) out_ += '\n';
    out_.append((base_ + open_.size()) * 2, ' ');
  }
}

XmlWriter& XmlWriter::open(std::string_view name) {
  end_start_tag();
  // Runs before the name is pushed, so that only the ancestors count towards the depth.
  indent();
  out_ += '<';
  out_ += name;
  open_.emplace_back(name);
  in_start_tag_ = true;
  has_text_ = false;
  return *this;
}

void append_xml_attribute(std::string& out, std::string_view value) {
  append_escaped(out, value, kXmlAttributeEscapes);
}

XmlWriter& XmlWriter::attribute(std::string_view name, std::string_view value) {
  out_ += ' ';
  out_ += name;
  out_ += "=\"";
  append_escaped(out_, value, kXmlAttributeEscapes);
  out_ += '"';
  return *this;
}

XmlWriter& XmlWriter::text(std::string_view content) {
  end_start_tag();
  append_escaped(out_, content, kXmlTextEscapes);
  has_text_ = true;
  return *this;
}

// Needs an open element, since the name for the end tag comes from the top of the stack.
XmlWriter& XmlWriter::close() {
  if (in_start_tag_) {
    out_ += "/>";
    in_start_tag_ = false;
  } else {
    if (!has_text_) {
      out_ += '\n';
      // The element is still on the stack, so one level is taken off to line up with its start
      // tag.
      out_.append((base_ + open_.size() - 1) * 2, ' ');
    }
    out_ += "</" + open_.back() + '>';
  }
  open_.pop_back();
  has_text_ = false;
  return *this;
}

XmlWriter& XmlWriter::raw(std::string_view markup) {
  end_start_tag();
  out_ += markup;
  has_text_ = false;
  return *this;
}

std::string XmlWriter::finish() && {
  while (!open_.empty()) {
    close();
  }
  // A fragment at depth 1 or more starts with its own line break, so it gets none here.
  if (base_ == 0) out_ += '\n';
  return std::move(out_);
}

}  // namespace quorbel::harness
