#pragma once
// A token or a password: the text is zeroed when the holder drops it, and nothing
// writes it out by itself (no stream operator, no JSON codec): a caller that sends it
// asks for it by name.
#include <string>
#include <string_view>

namespace kova::account {

class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string text) : text_(std::move(text)) {}
  SecretText(const SecretText& other) : text_(other.text_) {}
  SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }
  SecretText& operator=(SecretText other) noexcept {
    wipe();
    text_.swap(other.text_);
    return *this;
  }
  ~SecretText() { wipe(); }

  // The text itself, for the one request or record that carries it.
  std::string_view reveal() const { return text_; }
  bool empty() const { return text_.empty(); }
  // Byte-for-byte equality (which session a refused token belonged to).
  bool same_as(std::string_view other) const { return text_ == other; }

 private:
  void wipe() noexcept {
    volatile char* bytes = text_.data();
    for (std::size_t i = 0; i < text_.size(); ++i) bytes[i] = '\0';
    text_.clear();
  }
  std::string text_;
};

}  // namespace kova::account
