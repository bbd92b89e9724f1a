#include "tools/phone-sim/PlainJson.h"

#include <cstdint>
#include <string>

#include "base/Utf.h"

namespace phonesim {
namespace {

// Deeper texts go to the general parser, which has its own limit.
constexpr int kMaxDepth = 64;

class Reader {
 public:
  explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool document(TJson& out) {
    skipBlanks();
    if (!value(out, 0)) return false;
    skipBlanks();
    return p_ == end_;
  }

 private:
  void skipBlanks() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  bool value(TJson& out, int depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{': return object(out, depth + 1);
      case '[': return array(out, depth + 1);
      case '"': {
        std::string s;
        if (!string(s)) return false;
        out = std::move(s);
        return true;
      }
      case 't': out = true; return literal("true");
      case 'f': out = false; return literal("false");
      case 'n': out = nullptr; return literal("null");
      default: return number(out);
    }
  }

  bool object(TJson& out, int depth) {
    if (depth > kMaxDepth) return false;
    ++p_;  // '{'
    out = TJson::object();
    skipBlanks();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    std::string key;
    for (;;) {
      if (p_ == end_ || *p_ != '"') return false;
      key.clear();
      if (!string(key)) return false;
      skipBlanks();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      skipBlanks();
      // As the general parser does: a repeated key keeps its first place and takes the last value.
      TJson& slot = out[key];
      if (!value(slot, depth)) return false;
      const Next next = afterMember('}');
      if (next != Next::More) return next == Next::Closed;
    }
  }

  bool array(TJson& out, int depth) {
    if (depth > kMaxDepth) return false;
    ++p_;  // '['
    out = TJson::array();
    skipBlanks();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      TJson element;
      if (!value(element, depth)) return false;
      out.push_back(std::move(element));
      const Next next = afterMember(']');
      if (next != Next::More) return next == Next::Closed;
    }
  }

  enum class Next { More, Closed, Bad };

  // What follows a member of a container that ends with close: a comma and
  // more to come, the end of the container, or anything else.
  Next afterMember(char close) {
    skipBlanks();
    if (p_ == end_) return Next::Bad;
    if (*p_ == ',') {
      ++p_;
      skipBlanks();
      return Next::More;
    }
    if (*p_ != close) return Next::Bad;
    ++p_;
    return Next::Closed;
  }

  static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Four hex digits after "\u"; -1 when they are not.
  int hex4() {
    if (end_ - p_ < 4) return -1;
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = hexDigit(p_[i]);
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    p_ += 4;
    return v;
  }

  bool string(std::string& out) {
    ++p_;  // '"'
    for (;;) {
      // Runs of plain characters are copied in one piece.
      const char* run = p_;
      while (p_ != end_) {
        const auto c = static_cast<unsigned char>(*p_);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
        ++p_;
      }
      out.append(run, static_cast<size_t>(p_ - run));
      if (p_ == end_) return false;
      const char c = *p_++;
      if (c == '"') return true;
      if (c != '\\' || p_ == end_) return false;  // a control character or a byte above 127
      switch (*p_++) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          int cp = hex4();
          if (cp < 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            const int low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          base::appendUtf8(out, static_cast<uint32_t>(cp));
          break;
        }
        default: return false;
      }
    }
  }

  // Whole numbers of up to 18 digits: those the general parser keeps as
  // integers (unsigned when not negative). Anything else is left to it.
  bool number(TJson& out) {
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    const char* digits = p_;
    uint64_t v = 0;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') v = v * 10 + static_cast<uint64_t>(*p_++ - '0');
    const size_t n = static_cast<size_t>(p_ - digits);
    if (n == 0 || n > 18 || (n > 1 && *digits == '0')) return false;
    if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
    if (negative)
      out = -static_cast<int64_t>(v);
    else
      out = v;
    return true;
  }

  const char* p_;
  const char* end_;
};

}  // namespace

bool readPlainJson(std::string_view text, TJson& out) {
  try {
    return Reader(text).document(out);
  } catch (...) {
    return false;  // only allocation can fail; the general parser then tries
  }
}

}  // namespace phonesim
