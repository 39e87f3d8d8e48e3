#include "export/pseudonym.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "export/validity.hpp"

namespace zexp {
namespace {

constexpr std::size_t kMinKeyBytes = 16;
constexpr std::size_t kMaxKeyBytes = 1 << 16;
constexpr std::size_t kCodeBytes = 16;

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

bool LoadKey(const std::string& path, std::string& key, std::string& error) {
  Fd f{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (f.fd < 0) return error = std::strerror(errno), false;
  // Checked on the open file, so what is read is what was checked.
  struct stat st;
  if (::fstat(f.fd, &st) != 0) return error = std::strerror(errno), false;
  if (!S_ISREG(st.st_mode)) return error = "not a regular file", false;
  if (st.st_mode & (S_IRWXG | S_IRWXO))
    return error = "readable or writable by others; make it private with chmod 600", false;
  if (st.st_uid != ::geteuid()) return error = "belongs to another user", false;
  key.clear();
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return error = std::strerror(errno), false;
    if (n == 0) break;
    key.append(buf, static_cast<std::size_t>(n));
    if (key.size() > kMaxKeyBytes) return error = "too long for a key", false;
  }
  if (key.size() < kMinKeyBytes)
    return error = "shorter than " + std::to_string(kMinKeyBytes) + " bytes", false;
  return true;
}

namespace {

std::string Hmac(const std::string& key, std::string_view text, std::size_t bytes) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &len);
  static const char* hex = "0123456789abcdef";
  std::string code;
  for (std::size_t i = 0; i < bytes && i < len; ++i) {
    code += hex[mac[i] >> 4];
    code += hex[mac[i] & 15];
  }
  return code;
}

}  // namespace

std::string PersonCode(const std::string& key, const SurveyRow& row) {
  std::string person = PersonKey(row);
  if (person.empty()) return {};
  return Hmac(key, person, kCodeBytes);
}

std::string KeyedCode(const std::string& key, std::string_view kind, std::string_view text,
                      std::size_t bytes) {
  std::string s(kind);
  s += '\x1f';
  s += text;
  return Hmac(key, s, bytes);
}

}  // namespace zexp
