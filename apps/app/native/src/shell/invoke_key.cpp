/*
 * Makes and checks the per-run invoke key. Sixteen random bytes come from getrandom, or from
 * /dev/urandom when the kernel lacks that call. z85_encode turns them into 20 characters, five for
 * each four-byte group. invoke_key_matches compares a presented key with ours in constant time
 * once the lengths agree.
 */
#include "shell/invoke_key.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace keyloft::shell {

namespace {
// These are the 85 output characters: a digit of value d becomes the character at index d.
constexpr std::string_view kZ85 =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

bool read_urandom(std::uint8_t* out, std::size_t size, int& error) {
  int fd;
  // open is retried while a signal interrupts it; any other failure hands errno back through
  // `error`.
  do fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = errno;
    return false;
  }
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, out + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 (end of file before `size` bytes) counts as EIO, so a short key is never
    // returned.
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      ::close(fd);
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return true;
}
}  // namespace

std::string z85_encode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 4 != 0) throw std::invalid_argument("z85 input length must be a multiple of 4");
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    // Each group is read big-endian and split into five base-85 digits from the last position
    // back. For example, bytes 00 00 00 01 give value 1, so positions 0 to 3 take kZ85[0] and
    // position 4 takes kZ85[1].
    std::uint32_t value = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                          (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
    char group[5];
    for (int k = 4; k >= 0; --k) {
      group[k] = kZ85[value % 85];
      value /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

std::array<std::uint8_t, 16> random_key_bytes() {
  std::array<std::uint8_t, 16> key{};
  std::size_t got = 0;
  while (got < key.size()) {
    // With flags 0, a partial count just advances `got` and the loop asks for the rest.
    const ssize_t n = ::getrandom(key.data() + got, key.size() - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Only a kernel without getrandom falls back, and the fallback fills the whole key from
    // /dev/urandom.
    if (n < 0 && errno == ENOSYS) {
      int error = 0;
      if (!read_urandom(key.data(), key.size(), error))
        throw std::system_error(error, std::generic_category(), "/dev/urandom");
      return key;
    }
    throw std::system_error(n < 0 ? errno : EIO, std::generic_category(), "getrandom");
  }
  return key;
}

std::string make_invoke_key() {
  const auto bytes = random_key_bytes();
  return z85_encode(bytes);
}

bool invoke_key_matches(std::string_view ours, std::string_view presented) {
  // Different lengths end the check early, and an empty key of ours matches nothing.
  if (ours.size() != presented.size() || ours.empty()) return false;
  return CRYPTO_memcmp(ours.data(), presented.data(), ours.size()) == 0;
}

}  // namespace keyloft::shell
