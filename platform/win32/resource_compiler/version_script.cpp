// The VERSIONINFO statement of a resource script, compiled into the binary version resource:
// nodes of (length, value length, type, UTF-16 key, value, children), each at a multiple of 4
// bytes, the root holding VS_FIXEDFILEINFO.
#include <cctype>
#include <stdexcept>

#include "compiled_resource.h"

namespace rescomp {
namespace {

struct Token {
  enum Kind { kWord, kNumber, kString, kComma, kEnd } kind;
  std::string text;
  uint32_t number = 0;
  bool isLong = false;  // an "L" suffix: a 32-bit value in a VALUE list
};

std::vector<Token> tokenize(const std::string &s) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (c == '#') {  // preprocessor lines (#include <winver.h>) mean nothing here
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (c == ',') {
      tokens.push_back({Token::kComma, ",", 0, false});
      ++i;
    } else if (c == '"') {
      std::string text;
      for (++i; i < s.size(); ++i) {
        if (s[i] == '"' && i + 1 < s.size() && s[i + 1] == '"') {
          text += '"';
          ++i;
        } else if (s[i] == '"') {
          break;
        } else {
          text += s[i];
        }
      }
      if (i >= s.size()) throw std::runtime_error("unterminated string");
      ++i;
      tokens.push_back({Token::kString, text, 0, false});
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      size_t used = 0;
      const unsigned long value = std::stoul(s.substr(i), &used, 0);
      i += used;
      Token t{Token::kNumber, "", static_cast<uint32_t>(value), false};
      if (i < s.size() && (s[i] == 'L' || s[i] == 'l')) {
        t.isLong = true;
        ++i;
      }
      tokens.push_back(t);
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '{' || c == '}') {
      std::string word(1, c);
      if (c != '{' && c != '}')
        for (++i; i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_'); ++i) word += s[i];
      else
        ++i;
      if (word == "{") word = "BEGIN";
      if (word == "}") word = "END";
      tokens.push_back({Token::kWord, word, 0, false});
    } else {
      throw std::runtime_error(std::string("unexpected character '") + c + "'");
    }
  }
  tokens.push_back({Token::kEnd, "", 0, false});
  return tokens;
}

struct Node {
  std::string key;
  uint16_t type = 0;  // 1: the value is text
  uint16_t valueLength = 0;
  std::vector<unsigned char> value;
  std::vector<Node> children;
};

void put16(std::vector<unsigned char> &b, uint32_t v) {
  b.push_back(static_cast<unsigned char>(v));
  b.push_back(static_cast<unsigned char>(v >> 8));
}
void put32(std::vector<unsigned char> &b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
void align4(std::vector<unsigned char> &b) {
  while (b.size() % 4 != 0) b.push_back(0);
}

// UTF-8 text as UTF-16 code units, with the terminating zero.
std::vector<uint16_t> utf16(const std::string &text) {
  std::vector<uint16_t> units;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t cp = c;
    size_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (extra > 0) cp = c & (0x3F >> extra);
    if (extra > 0 && i + extra >= text.size()) throw std::runtime_error("broken UTF-8 text");
    for (size_t k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += extra + 1;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      units.push_back(static_cast<uint16_t>(0xD800 + (cp >> 10)));
      units.push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      units.push_back(static_cast<uint16_t>(cp));
    }
  }
  units.push_back(0);
  return units;
}

std::vector<unsigned char> serialize(const Node &node) {
  std::vector<unsigned char> out;
  put16(out, 0);  // length, filled in below
  put16(out, node.valueLength);
  put16(out, node.type);
  for (uint16_t unit : utf16(node.key)) put16(out, unit);
  align4(out);
  out.insert(out.end(), node.value.begin(), node.value.end());
  for (const Node &child : node.children) {
    align4(out);
    const std::vector<unsigned char> bytes = serialize(child);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  if (out.size() > 0xFFFF) throw std::runtime_error("version resource too large");
  out[0] = static_cast<unsigned char>(out.size());
  out[1] = static_cast<unsigned char>(out.size() >> 8);
  return out;
}

class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  std::vector<unsigned char> compile() {
    // "<id> VERSIONINFO": the id is the resource list's business; skip to the keyword.
    while (peek().kind != Token::kEnd && !(peek().kind == Token::kWord && peek().text == "VERSIONINFO")) ++at_;
    expectWord("VERSIONINFO");
    uint32_t fixed[13] = {0xFEEF04BDu, 0x00010000u};
    while (peek().kind == Token::kWord && peek().text != "BEGIN") {
      const std::string statement = next().text;
      if (statement == "FILEVERSION" || statement == "PRODUCTVERSION") {
        uint32_t parts[4] = {};
        for (int k = 0; k < 4; ++k) {
          if (k > 0 && peek().kind == Token::kComma) ++at_;
          if (peek().kind != Token::kNumber) break;
          parts[k] = next().number & 0xFFFF;
        }
        const int slot = statement == "FILEVERSION" ? 2 : 4;
        fixed[slot] = (parts[0] << 16) | parts[1];
        fixed[slot + 1] = (parts[2] << 16) | parts[3];
      } else {
        static const char *const kNames[] = {"FILEFLAGSMASK", "FILEFLAGS", "FILEOS", "FILETYPE", "FILESUBTYPE"};
        int slot = -1;
        for (int k = 0; k < 5; ++k)
          if (statement == kNames[k]) slot = 6 + k;
        if (slot < 0) throw std::runtime_error("unknown statement " + statement);
        fixed[slot] = number();
      }
    }
    Node root;
    root.key = "VS_VERSION_INFO";
    root.valueLength = sizeof fixed;
    for (uint32_t v : fixed) put32(root.value, v);
    root.children = block();
    return serialize(root);
  }

 private:
  const Token &peek() const { return tokens_[at_]; }
  const Token &next() {
    if (tokens_[at_].kind == Token::kEnd) throw std::runtime_error("unexpected end of script");
    return tokens_[at_++];
  }
  void expectWord(const char *word) {
    if (peek().kind != Token::kWord || peek().text != word) throw std::runtime_error(std::string("expected ") + word);
    ++at_;
  }
  uint32_t number() {
    if (peek().kind != Token::kNumber) throw std::runtime_error("expected a number");
    return next().number;
  }
  std::string string() {
    if (peek().kind != Token::kString) throw std::runtime_error("expected a string");
    return next().text;
  }

  // BEGIN { BLOCK "key" <block> | VALUE "key", values } END
  std::vector<Node> block() {
    expectWord("BEGIN");
    std::vector<Node> nodes;
    while (!(peek().kind == Token::kWord && peek().text == "END")) {
      if (peek().kind != Token::kWord) throw std::runtime_error("expected BLOCK, VALUE or END");
      const std::string kind = next().text;
      Node node;
      node.key = string();
      if (kind == "BLOCK") {
        node.type = 1;
        node.children = block();
      } else if (kind == "VALUE") {
        values(node);
      } else {
        throw std::runtime_error("unknown word " + kind);
      }
      nodes.push_back(std::move(node));
    }
    expectWord("END");
    return nodes;
  }

  // A string value is text (its length counted in characters with the terminator); numbers are
  // binary words (32-bit with an L suffix), their length counted in bytes.
  void values(Node &node) {
    if (peek().kind != Token::kComma) throw std::runtime_error("expected a value after " + node.key);
    ++at_;
    if (peek().kind == Token::kString) {
      const std::vector<uint16_t> text = utf16(string());
      node.type = 1;
      node.valueLength = static_cast<uint16_t>(text.size());
      for (uint16_t unit : text) put16(node.value, unit);
      return;
    }
    for (;;) {
      const Token &t = next();
      if (t.kind != Token::kNumber) throw std::runtime_error("expected a number in " + node.key);
      if (t.isLong)
        put32(node.value, t.number);
      else
        put16(node.value, t.number & 0xFFFF);
      if (peek().kind != Token::kComma) break;
      ++at_;
    }
    node.valueLength = static_cast<uint16_t>(node.value.size());
  }

  std::vector<Token> tokens_;
  size_t at_ = 0;
};

}  // namespace

std::vector<unsigned char> compileVersionInfo(const std::string &script) { return Parser(tokenize(script)).compile(); }

}  // namespace rescomp
