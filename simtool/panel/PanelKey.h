// The key that makes a panel server its user's alone: 256 random bits from the operating
// system, made when the server starts, written as 64 hexadecimal digits. Whoever shows it is
// the user who started the server, or someone the user gave it to.
#pragma once

#include <optional>
#include <string>
#include <string_view>

class PanelKey {
 public:
  // A new key; nothing when the system gives no random bytes.
  static std::optional<PanelKey> Make();
  explicit PanelKey(std::string text) : text_(std::move(text)) {}

  const std::string& text() const { return text_; }

  // Whether `offered` is the key, in a time that does not depend on what it holds, so that
  // the time of an answer tells nothing of the key.
  bool Matches(std::string_view offered) const;

 private:
  std::string text_;
};

// The value of the cookie `name` in a Cookie header ("a=1; name=value"); empty when it has none.
std::string_view CookieValue(std::string_view header, std::string_view name);

// The credentials of an Authorization header: what follows "Bearer "; empty for another kind.
std::string_view BearerToken(std::string_view header);
