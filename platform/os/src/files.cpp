/*
 * Reads and writes files with checks that plain streams do not make. read_regular_file opens only
 * regular files, reads at most one byte past an optional limit and reports failures as message
 * text. The writers throw std::system_error instead. On POSIX, replace_file writes a temporary
 * file beside the target and renames it over the target, while create_new_file and
 * create_private_file refuse names that already exist and remove what they created when writing
 * fails. The Fd and Handle owners close descriptors on every return path, and the Windows branches
 * keep the same contracts with simpler steps.
 */
#include "platform/os/files.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string_view>
#include <cerrno>
#include <limits>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform::os {

namespace {

std::string too_large(std::uint64_t limit) { return "larger than the " + std::to_string(limit) + "-byte limit"; }

#ifdef _WIN32

std::string system_text(DWORD code) { return std::error_code(static_cast<int>(code), std::system_category()).message(); }

// Returns empty both for empty input and for text that is not valid UTF-8, because
// MB_ERR_INVALID_CHARS makes the sizing call fail; callers treat an empty result as an invalid
// name.
std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// Owns one handle and closes it on scope exit unless it is INVALID_HANDLE_VALUE; copying is
// deleted so that the handle is closed only once.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

#else

std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

// Returns nullopt for a regular file. A directory gets the system's EISDIR text, and a device,
// FIFO or socket gets the fixed message.
std::optional<std::string> not_regular(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return errno_text(EISDIR);
  if (!S_ISREG(st.st_mode)) return std::string("not a regular file");
  return std::nullopt;
}

// Same single-owner rule as Handle, for a POSIX descriptor; a negative value means nothing to
// close.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

#endif

}  // namespace

std::expected<std::string, std::string> read_regular_file(const std::string& path, std::optional<std::uint64_t> limit) {
  // One more than the limit, so the loop can tell a file exactly at the limit from one past it:
  // with a limit of 10, reading stops at 11 bytes and the check after the loop refuses the file.
  // Without a limit, reading runs to end of file.
  const std::uint64_t cap = limit ? *limit + 1 : std::numeric_limits<std::uint64_t>::max();
  std::string out;
  char buffer[65536];

#ifdef _WIN32
  const std::wstring name = wide(path);
  if (name.empty()) return std::unexpected(system_text(ERROR_INVALID_NAME));
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(system_text(GetLastError()));
  // Checked by name first, so a directory is refused with "Is a directory" rather than with
  // whatever error opening it would give.
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return std::unexpected(std::string("Is a directory"));
  // Sharing both read and write lets the file be read while another process holds it open for
  // writing.
  Handle file(CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return std::unexpected(system_text(GetLastError()));
  // Devices, pipes and consoles are not disk files.
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return std::unexpected(std::string("not a regular file"));
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) return std::unexpected(system_text(GetLastError()));
  // A file whose stated size is already over the limit is refused before any byte is read.
  if (limit && static_cast<std::uint64_t>(size.QuadPart) > *limit) return std::unexpected(too_large(*limit));
  // Reserves the stated size, but never more than the cap.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(size.QuadPart), cap)));
  while (out.size() < cap) {
    const auto want = static_cast<DWORD>(std::min<std::uint64_t>(sizeof buffer, cap - out.size()));
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, want, &got, nullptr)) return std::unexpected(system_text(GetLastError()));
    if (got == 0) break;
    out.append(buffer, got);
  }
#else
  struct stat st {};
  // The stat before open refuses a FIFO or device without opening it. O_NONBLOCK keeps the open
  // from waiting on a FIFO swapped in between the two calls, and O_NOCTTY keeps a terminal from
  // becoming the controlling one.
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(errno_text(errno));
  if (auto refused = not_regular(st)) return std::unexpected(std::move(*refused));
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return std::unexpected(errno_text(errno));
  // Checks again on the opened descriptor, because the object at the path may have changed since
  // the stat.
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_text(errno));
  if (auto refused = not_regular(st)) return std::unexpected(std::move(*refused));
  if (limit && static_cast<std::uint64_t>(st.st_size) > *limit) return std::unexpected(too_large(*limit));
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), cap)));
  while (out.size() < cap) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, cap - out.size()));
    const ssize_t got = ::read(fd.get(), buffer, want);
    if (got < 0) {
      // An interrupted read is retried, not reported.
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    if (got == 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
#endif

  // Catches a file that grew after its size was taken: the cap lets exactly one extra byte
  // through, and that byte decides.
  if (limit && out.size() > *limit) return std::unexpected(too_large(*limit));
  return out;
}

namespace {

[[noreturn]] void throw_os(int error) { throw std::system_error(error, std::generic_category()); }

#ifndef _WIN32
// write may take fewer bytes than asked, so the loop runs until every byte is accepted, retrying
// on EINTR and throwing on any other error.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_os(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Writes the bytes, syncs and closes; on any failure the half-made file at
// `made` is removed, so nothing partial is left behind.
void fill_and_close(int fd, std::string_view bytes, const std::string& made) {
  // Keeps the first error: a later fsync or close failure never replaces a write error, and the
  // descriptor is closed exactly once whatever happened.
  int error = 0;
  try {
    write_all(fd, bytes);
  } catch (const std::system_error& e) {
    error = e.code().value();
  }
  // The fsync comes before close, so that an I/O error that appears only when data reaches storage
  // is reported before callers such as replace_file rename the file into place.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(made.c_str());
    throw_os(error);
  }
}
#endif

// Creates or truncates the file in place: what any writer does with a link,
// a device or a name the temporary file could not be made beside.
void write_in_place(const std::string& path, std::string_view bytes) {
#ifndef _WIN32
  // Mode 0666 leaves new-file permissions to the umask; an existing file keeps its mode. A failed
  // write closes the descriptor and rethrows, and whatever was already written stays.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw_os(errno);
  try {
    write_all(fd, bytes);
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::close(fd) != 0) throw_os(errno);
#else
  std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
  // errno is used when the stream left one; otherwise EIO.
  if (!out) throw_os(errno ? errno : EIO);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw_os(EIO);
#endif
}

// Replaces the destination with the bytes. A regular file (or a new one) is
// written beside it and renamed over it, so a full disk or a broken
// connection never leaves half a file where the old one was.
}  // namespace

// The replacement is all-or-nothing only through the temporary path; a link, device, FIFO or
// unusable directory falls back to writing in place.
void replace_file(const std::string& path, std::string_view bytes) {
#ifndef _WIN32
  struct stat st {};
  // lstat examines a symbolic link itself, so a link is written through in place and stays a link
  // instead of being replaced by a plain file.
  const bool exists = ::lstat(path.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) throw_os(errno);
  if (exists && !S_ISREG(st.st_mode)) return write_in_place(path, bytes);
  if (exists) {
    // Truncating would be refused for a file we may not write; so is this.
    const int probe = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (probe < 0) throw_os(errno);
    ::close(probe);
  }
  // Up to eight random names are tried, for example the path plus ".vorn-" and eight hex digits.
  // O_EXCL makes creation fail rather than reuse an existing name, and any error other than EEXIST
  // stops at once, since another name in the same directory would fail the same way.
  std::random_device rd;
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".vorn-%08x", static_cast<unsigned>(rd()));
    tmp = path + suffix;
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return write_in_place(path, bytes);  // the OS names what is wrong with the path itself
  // The permissions carry over; set-id bits never do.
  if (exists && ::fchmod(fd, st.st_mode & 0777) != 0) {
    // errno is saved before close and unlink, which may overwrite it.
    const int error = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    throw_os(error);
  }
  // On failure fill_and_close has already removed the temporary file, and the original is
  // untouched.
  fill_and_close(fd, bytes, tmp);
  // rename within one directory replaces the path in a single step, so readers see either the old
  // file or the whole new one; on failure the temporary file is removed.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(tmp.c_str());
    throw_os(error);
  }
#else
  write_in_place(path, bytes);
#endif
}

bool create_new_file(const std::string& path, std::string_view bytes) {
#ifndef _WIN32
  // O_EXCL refuses any existing name, a dangling symbolic link included.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    throw_os(errno);
  }
  // A write, sync or close failure removes the new file, so true means the complete bytes were
  // synced and a failure leaves no file.
  fill_and_close(fd, bytes, path);
  return true;
#else
  const std::wstring name = wide(path);
  // An empty wide name means the path was empty or not valid UTF-8.
  if (name.empty()) throw std::system_error(ERROR_INVALID_NAME, std::system_category());
  // CREATE_NEW fails on any existing name, a dangling link included.
  HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return false;
    throw std::system_error(static_cast<int>(code), std::system_category());
  }
  // Closes, deletes the half-written file and throws with the code.
  auto fail = [&](DWORD code) {
    CloseHandle(file);
    DeleteFileW(name.c_str());
    throw std::system_error(static_cast<int>(code), std::system_category());
  };
  while (!bytes.empty()) {
    // WriteFile takes a DWORD count, so the bytes go in chunks of at most 1 GiB.
    const auto want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD wrote = 0;
    if (!WriteFile(file, bytes.data(), want, &wrote, nullptr)) fail(GetLastError());
    bytes.remove_prefix(wrote);
  }
  if (!FlushFileBuffers(file)) fail(GetLastError());
  // A failed close also removes the file, matching the POSIX branch.
  if (!CloseHandle(file)) {
    const DWORD code = GetLastError();
    DeleteFileW(name.c_str());
    throw std::system_error(static_cast<int>(code), std::system_category());
  }
  return true;
#endif
}

bool create_private_file(const std::string& path) {
#ifndef _WIN32
  // Exclusive creation with owner-only mode; an existing name returns false and is left untouched.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    throw_os(errno);
  }
  // The umask can only take bits away; the mode is set exactly here.
  if (::fchmod(fd, 0600) != 0) {
    // errno is saved before close and unlink can change it.
    const int error = errno;
    ::close(fd);
    ::unlink(path.c_str());
    throw_os(error);
  }
  // Writes nothing, but still syncs and closes, removing the file if either fails.
  fill_and_close(fd, {}, path);
  return true;
#else
  // Windows has no mode bits to set here, so this is just an empty exclusive create.
  return create_new_file(path, {});
#endif
}

void create_private_directories(const std::filesystem::path& path) {
#ifndef _WIN32
  std::filesystem::path built;
  // Walks the path one component at a time: "a/b/c" tries "a", then "a/b", then "a/b/c". Only
  // directories created here get mode 0700, set exactly despite the umask, while existing
  // directories keep their modes. stat follows links, so a link to a directory counts as one, and
  // an existing non-directory is reported as ENOTDIR.
  for (const auto& part : path) {
    built /= part;
    if (::mkdir(built.c_str(), 0700) == 0) {
      if (::chmod(built.c_str(), 0700) != 0) throw_os(errno);
      continue;
    }
    const int error = errno;
    struct stat st {};
    if (::stat(built.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    throw_os(error == EEXIST ? ENOTDIR : error);
  }
#else
  std::filesystem::create_directories(path);
#endif
}

std::optional<unsigned> permission_bits([[maybe_unused]] const std::string& path) {
#ifndef _WIN32
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Includes the set-id and sticky bits; nullopt when stat fails, and always on Windows.
  return static_cast<unsigned>(st.st_mode & 07777);
#else
  return std::nullopt;
#endif
}

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // Refuses either platform's separators, ':', C0 controls and DEL, and the C1 controls, which
  // UTF-8 encodes as 0xC2 followed by 0x80..0x9F: "a\xC2\x85" is refused.
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7F) return false;
    // U+0080..U+009F, the C1 controls, in UTF-8.
    if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F) return false;
  }
  return true;
}

}  // namespace platform::os
