#pragma once
// Containers for secrets (mnemonic, seed, private keys, decrypted wallet text) that wipe their memory when it is
// released, including the old buffer when they grow.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

void wipe(void* data, std::size_t size);

template <class T>
struct wiping_allocator {
  using value_type = T;
  wiping_allocator() noexcept = default;
  template <class U>
  wiping_allocator(const wiping_allocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    wipe(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  bool operator==(const wiping_allocator<U>&) const noexcept { return true; }
};

// Short texts live inside the object itself (small-string buffer), which the allocator never sees;
// secret_string wipes that too when it is destroyed.
struct secret_string : std::basic_string<char, std::char_traits<char>, wiping_allocator<char>> {
  using base = std::basic_string<char, std::char_traits<char>, wiping_allocator<char>>;
  using base::base;
  secret_string() = default;
  secret_string(const secret_string&) = default;
  secret_string(secret_string&&) noexcept = default;
  secret_string& operator=(const secret_string&) = default;
  secret_string& operator=(secret_string&&) noexcept = default;
  explicit secret_string(std::string_view s) : base(s.data(), s.size()) {}
  ~secret_string() { wipe_now(); }
  // Wipes the contents and leaves the text empty.
  void wipe_now() {
    if (!empty()) wipe(data(), size());
    clear();
    wipe(static_cast<base*>(this)->data(), capacity());
  }
  std::string_view view() const { return {data(), size()}; }
};

struct secret_bytes : std::vector<std::uint8_t, wiping_allocator<std::uint8_t>> {
  using base = std::vector<std::uint8_t, wiping_allocator<std::uint8_t>>;
  using base::base;
  void wipe_now() {
    if (!empty()) wipe(data(), size());
    clear();
  }
};

}  // namespace platform
