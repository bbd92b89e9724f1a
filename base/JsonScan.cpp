/*
 * Checks a JSON text in one left-to-right pass and records, only when the top value is an object,
 * each member's key and value as views into the text. TScanner keeps its position, a stack of open
 * brackets and the members list; run loops over values, pushing a bracket to descend and popping
 * in an inner loop to close, so depth costs heap, not recursion. unescape walks a string the
 * scanner accepted and feeds decoded pieces to a sink, on which the length, head, equality and
 * in-place functions build. The views stay valid only while the scanned text does.
 */
#include "base/JsonScan.h"

#include <cstring>

namespace {

// Only the four blanks JSON allows; any other control byte is an error, not skipped.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// -1 marks a byte that is not hexadecimal, which hex4 passes on.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hexadecimal digits at s[i..i+3] as a number, -1 when they are not.
long hex4(std::string_view s, size_t i) {
  if (i + 4 > s.size()) return -1;
  long v = 0;
  for (size_t k = 0; k < 4; ++k) {
    const int d = hexValue(s[i + k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// The checker. Nesting is kept on a stack of its own, so a deep text cannot
// overflow the call stack.
class TScanner {
 public:
  TScanner(std::string_view text, std::vector<TJsonRawMember>& members) : s_(text), members_(members) {}

  bool run(bool& isObject) {
    // A UTF-8 byte order mark is skipped first, and isObject is judged after it and the blanks.
    if (s_.size() >= 3 && s_.substr(0, 3) == "\xEF\xBB\xBF") i_ = 3;
    blanks();
    isObject = i_ < s_.size() && s_[i_] == '{';
    size_t memberStart = 0;
    for (;;) {
      blanks();
      // memberStart matters only directly inside the top object: it marks where the current
      // member's value begins, after its blanks.
      if (topObject()) memberStart = i_;
      if (i_ >= s_.size()) return fail("a value expected");
      const char c = s_[i_];
      if (c == '{' || c == '[') {
        ++i_;
        blanks();
        // An empty {} or [] closes at once and is treated as a finished value; otherwise the
        // bracket is pushed and, for an object, its first key is read.
        if (i_ < s_.size() && s_[i_] == (c == '{' ? '}' : ']')) {
          ++i_;
        } else {
          stack_.push_back(c);
          if (c == '{' && !key()) return false;
          continue;
        }
      } else if (!scalar()) {
        return false;
      }
      // A value has ended; so may the containers it closes.
      for (;;) {
        // Runs again after each closing bracket, so a nested value's raw text reaches its own
        // closing bracket: in {"a":[1,2]} the member a gets "[1,2]".
        if (topObject()) members_.back().value = s_.substr(memberStart, i_ - memberStart);
        blanks();
        // With the stack empty the top value is done, and only trailing blanks may follow it.
        if (stack_.empty()) return i_ == s_.size() || fail("the end of the text expected");
        if (i_ >= s_.size()) return fail("',' or a closing bracket expected");
        const char open = stack_.back();
        if (s_[i_] == ',') {
          ++i_;
          // After a comma in an object a key must follow, so a trailing comma before '}' fails in
          // key().
          if (open == '{' && !key()) return false;
          break;
        }
        if (s_[i_] != (open == '{' ? '}' : ']')) return fail("',' or a closing bracket expected");
        ++i_;
        stack_.pop_back();
      }
    }
  }

  const std::string& error() const { return error_; }

 private:
  // True only directly inside the outermost value when it is an object; members of nested objects
  // are not recorded.
  bool topObject() const { return stack_.size() == 1 && stack_[0] == '{'; }

  bool fail(const char* what) {
    // The offset is where scanning stopped, e.g. "at byte 5: ':' expected".
    error_ = "at byte " + std::to_string(i_) + ": " + what;
    return false;
  }

  void blanks() {
    while (i_ < s_.size() && isBlank(s_[i_])) ++i_;
  }

  bool key() {
    blanks();
    if (i_ >= s_.size() || s_[i_] != '"') return fail("a member name expected");
    const size_t start = i_;
    if (!string()) return false;
    // The key is kept raw, quotes and escapes included, as a view into the text.
    const std::string_view name = s_.substr(start, i_ - start);
    blanks();
    if (i_ >= s_.size() || s_[i_] != ':') return fail("':' expected");
    ++i_;
    if (topObject()) members_.push_back({name, {}});
    return true;
  }

  bool scalar() {
    const char c = s_[i_];
    if (c == '"') return string();
    if (c == '-' || isDigit(c)) return number();
    // The word must match exactly; substr clamps at the end, so a cut-off "tru" fails here.
    for (const char* word : {"true", "false", "null"}) {
      const size_t n = std::strlen(word);
      if (s_.substr(i_, n) == word) {
        i_ += n;
        return true;
      }
    }
    return fail("a value expected");
  }

  bool digits() {
    const size_t start = i_;
    while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
    return i_ > start;
  }

  bool number() {
    if (s_[i_] == '-') ++i_;
    // A leading zero stands alone: in "012" the 0 is taken and the 1 then fails as unexpected text
    // after the value.
    if (i_ < s_.size() && s_[i_] == '0') ++i_;
    else if (!digits()) return fail("a digit expected");
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (!digits()) return fail("a digit expected");
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digits()) return fail("a digit expected");
    }
    return true;
  }

  // A string from its opening quote: escapes as JSON has them (a high
  // surrogate escape followed by a low one), no control character, UTF-8
  // well formed (no overlong form, no surrogate, nothing above U+10FFFF).
  bool string() {
    ++i_;
    for (;;) {
      // Plain ASCII goes by fast.
      while (i_ < s_.size()) {
        const unsigned char c = static_cast<unsigned char>(s_[i_]);
        // Bytes of 0x80 and above leave the fast loop for the UTF-8 check.
        if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
        ++i_;
      }
      if (i_ >= s_.size()) return fail("the string is not closed");
      const unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return fail("a control character in a string");
      if (c == '\\') {
        if (!escape()) return false;
      } else if (!utf8()) {
        return false;
      }
    }
  }

  bool escape() {
    if (i_ + 1 >= s_.size()) return fail("the string is not closed");
    const char e = s_[i_ + 1];
    // The e != 0 test rejects a NUL byte, which strchr would otherwise find as its terminator.
    if (std::strchr("\"\\/bfnrt", e) && e != 0) {
      i_ += 2;
      return true;
    }
    if (e != 'u') return fail("an invalid escape");
    const long cp = hex4(s_, i_ + 2);
    if (cp < 0) return fail("an invalid \\u escape");
    i_ += 6;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("a low surrogate without a high one");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') return fail("a high surrogate without a low one");
      const long low = hex4(s_, i_ + 2);
      if (low < 0xDC00 || low > 0xDFFF) return fail("a high surrogate without a low one");
      i_ += 6;
    }
    return true;
  }

  bool utf8() {
    const unsigned char c = static_cast<unsigned char>(s_[i_]);
    // Whether the k-th byte after the lead exists and lies in [lo, hi]; false at the end of the
    // text.
    auto in = [&](size_t k, unsigned lo, unsigned hi) {
      if (i_ + k >= s_.size()) return false;
      const unsigned char b = static_cast<unsigned char>(s_[i_ + k]);
      return b >= lo && b <= hi;
    };
    size_t n = 0;
    // Leads C0, C1, F5 and above, and stray continuation bytes, fall through with n = 0; the
    // narrowed second-byte ranges after E0, ED, F0 and F4 refuse overlong forms, surrogates and
    // code points above U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) n = in(1, 0x80, 0xBF) ? 2 : 0;
    else if (c == 0xE0) n = in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
    else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) n = in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
    else if (c == 0xED) n = in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF) ? 3 : 0;
    else if (c == 0xF0) n = in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
    else if (c >= 0xF1 && c <= 0xF3) n = in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
    else if (c == 0xF4) n = in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
    if (n == 0) return fail("invalid UTF-8 in a string");
    i_ += n;
    return true;
  }

  std::string_view s_;
  std::vector<TJsonRawMember>& members_;
  size_t i_ = 0;
  std::vector<char> stack_;
  std::string error_;
};

// Hands the content of a raw string (as the scanner checked it) to sink in
// pieces, escapes resolved; sink(data, size) returns false to stop.
template <class Sink>
void unescape(std::string_view raw, Sink sink) {
  // A raw string always has both quotes; anything shorter yields nothing.
  if (raw.size() < 2) return;
  std::string_view s = raw.substr(1, raw.size() - 2);
  while (!s.empty()) {
    const size_t esc = s.find('\\');
    const size_t run = esc == std::string_view::npos ? s.size() : esc;
    if (run > 0 && !sink(s.data(), run)) return;
    s.remove_prefix(run);
    if (s.empty()) return;
    char out[4];
    size_t n = 1;
    // The scanner leaves a character after every backslash; the '\\' fallback only covers a string
    // it did not check.
    const char e = s.size() > 1 ? s[1] : '\\';
    size_t used = 2;
    switch (e) {
      case 'b': out[0] = '\b'; break;
      case 'f': out[0] = '\f'; break;
      case 'n': out[0] = '\n'; break;
      case 'r': out[0] = '\r'; break;
      case 't': out[0] = '\t'; break;
      case 'u': {
        long cp = hex4(s, 2);
        used = 6;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (hex4(s, 8) - 0xDC00);
          used = 12;
        }
        if (cp < 0x80) {
          out[0] = static_cast<char>(cp);
        } else if (cp < 0x800) {
          out[0] = static_cast<char>(0xC0 | (cp >> 6));
          out[1] = static_cast<char>(0x80 | (cp & 0x3F));
          n = 2;
        } else if (cp < 0x10000) {
          out[0] = static_cast<char>(0xE0 | (cp >> 12));
          out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          out[2] = static_cast<char>(0x80 | (cp & 0x3F));
          n = 3;
        } else {
          out[0] = static_cast<char>(0xF0 | (cp >> 18));
          out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
          out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          out[3] = static_cast<char>(0x80 | (cp & 0x3F));
          n = 4;
        }
        break;
      }
      default: out[0] = e; break;  // '"', '\\' and '/'
    }
    // min keeps the removal inside s should an escape at the end be shorter than it claims.
    s.remove_prefix(std::min(used, s.size()));
    if (!sink(out, n)) return;
  }
}

}  // namespace

bool jsonScan(std::string_view text, bool& isObject, std::vector<TJsonRawMember>& members, std::string* error) {
  members.clear();
  isObject = false;
  TScanner scanner(text, members);
  if (scanner.run(isObject)) return true;
  // The members gathered before the failure are dropped, so a caller never sees a partial list.
  members.clear();
  isObject = false;
  if (error) *error = scanner.error();
  return false;
}

size_t jsonRawStringLength(std::string_view raw) {
  size_t length = 0;
  unescape(raw, [&](const char*, size_t n) {
    length += n;
    return true;
  });
  return length;
}

std::string jsonRawStringHead(std::string_view raw, size_t limit) {
  std::string out;
  unescape(raw, [&](const char* p, size_t n) {
    // Each piece is cut to the room left and decoding stops once limit is reached, so a huge
    // string costs at most limit bytes; with limit 0 nothing is appended.
    out.append(p, std::min(n, limit - out.size()));
    return out.size() < limit;
  });
  return out;
}

bool jsonRawStringEquals(std::string_view raw, std::string_view text) {
  bool same = true;
  unescape(raw, [&](const char* p, size_t n) {
    // Fails at the first piece that runs past text or differs; a text longer than the content
    // fails the final empty check.
    same = n <= text.size() && std::memcmp(p, text.data(), n) == 0;
    if (same) text.remove_prefix(n);
    return same;
  });
  return same && text.empty();
}

void jsonTakeRawString(std::string& buffer, size_t rawOffset, size_t rawLength) {
  // Each piece goes to or before where it was read (escapes only shrink), so
  // nothing not yet read is overwritten.
  size_t written = 0;
  // The pointer is taken once; the buffer is not resized until decoding ends, so it stays valid
  // throughout.
  char* base = buffer.data();
  unescape(std::string_view(buffer).substr(rawOffset, rawLength), [&](const char* p, size_t n) {
    std::memmove(base + written, p, n);
    written += n;
    return true;
  });
  // Only now is the buffer cut to the content: a raw "ab\n" anywhere in it leaves just a, b and a
  // newline.
  buffer.resize(written);
}
