#include "project/project_display_name.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "foundation/files/anchored_file.h"
#include "foundation/files/anchored_path_walk.h"
#include "project/json/legacy_project_json.h"
#include "project/revision_chain_reader.h"

namespace vell {
namespace {

constexpr std::size_t kDisplayNameTextBytes = 65536;

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

class NameScanner {
 public:
  explicit NameScanner(std::string_view text) : text_(text) {}

  // The raw quoted value of the top-level "name" member, quotes included.
  std::optional<std::string_view> RawName() {
    SkipSpace();
    if (!Take('{')) return std::nullopt;
    for (;;) {
      SkipSpace();
      auto key = QuotedString();
      if (!key) return std::nullopt;
      SkipSpace();
      if (!Take(':')) return std::nullopt;
      SkipSpace();
      if (DecodedKey(*key) == "name") {
        if (At() != '"') return std::nullopt;
        return QuotedString();
      }
      if (!SkipValue()) return std::nullopt;
      SkipSpace();
      if (!Take(',')) return std::nullopt;
    }
  }

 private:
  char At() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  bool AtEnd() const { return pos_ >= text_.size(); }
  void SkipSpace() {
    while (!AtEnd() && IsJsonSpace(text_[pos_])) ++pos_;
  }
  bool Take(char c) {
    if (AtEnd() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  // A string from its opening to its closing quote; a backslash skips the
  // next character, a "\u" escape its four digits too.
  std::optional<std::string_view> QuotedString() {
    if (At() != '"') return std::nullopt;
    const std::size_t start = pos_++;
    while (!AtEnd()) {
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return text_.substr(start, pos_ - start);
      }
      if (c == '\\') {
        pos_ += (pos_ + 1 < text_.size() && text_[pos_ + 1] == 'u') ? 6 : 2;
        continue;
      }
      ++pos_;
    }
    return std::nullopt;
  }

  bool SkipValue() {
    const char first = At();
    if (first == '"') return QuotedString().has_value();
    if (first == '[' || first == '{') {
      int depth = 0;
      while (!AtEnd()) {
        const char c = text_[pos_];
        if (c == '"') {
          if (!QuotedString()) return false;
          continue;
        }
        ++pos_;
        if (c == '[' || c == '{') ++depth;
        if (c == ']' || c == '}') {
          if (--depth == 0) return true;
        }
      }
      return false;
    }
    while (!AtEnd() && text_[pos_] != ',' && text_[pos_] != ']' && text_[pos_] != '}') ++pos_;
    return true;
  }

  static std::string DecodedKey(std::string_view raw) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(WrapAs("key", raw), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return {};
    return doc.object().value(QStringLiteral("key")).toString().toStdString();
  }

 public:
  // The text of a one-member object {"<member>":<raw>}.
  static QByteArray WrapAs(const char* member, std::string_view raw) {
    QByteArray json("{\"");
    json.append(member);
    json.append("\":");
    json.append(raw.data(), static_cast<qsizetype>(raw.size()));
    json.append('}');
    return json;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

bool ScanProjectDisplayName(std::string_view text, std::string* name) {
  if (name == nullptr) return false;
  name->clear();
  try {
    NameScanner scanner(text);
    const auto raw = scanner.RawName();
    if (!raw) return false;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(NameScanner::WrapAs("name", *raw), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return false;
    const QJsonValue value = doc.object().value(QStringLiteral("name"));
    if (!value.isString()) return false;
    *name = value.toString().toStdString();
    return true;
  } catch (...) {
    name->clear();
    return false;
  }
}

bool ReadProjectDisplayName(const std::filesystem::path& bundlePath, std::string* name) {
  if (name == nullptr) return false;
  name->clear();
  try {
    AnchoredDirectoryPtr anchor = OpenAnchoredDirectory(bundlePath, false, nullptr, nullptr);
    if (!anchor || !VerifyDirectoryAnchor(anchor)) return false;
    ProjectRevisionReadResult chain = ReadProjectRevisions(anchor, kDisplayNameRecordBudget, kDisplayNameByteBudget);
    std::vector<std::uint8_t> text;
    if (chain.ok) {
      text = std::move(chain.payload);
      if (text.size() > kDisplayNameTextBytes) text.resize(kDisplayNameTextBytes);
    } else if (!chain.absent ||
               ReadRetainedChildPrefix(anchor, kLegacyProjectJsonName, kDisplayNameTextBytes, &text) !=
                   kRetainedChildCaptured) {
      return false;
    }
    return ScanProjectDisplayName(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), name);
  } catch (...) {
    name->clear();
    return false;
  }
}

}  // namespace vell
