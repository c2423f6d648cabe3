/*
 * Reads a regular file whole into memory under a byte limit, and checks or repairs UTF-8 text. The
 * reader returns raw bytes without looking at their encoding, so a caller that needs valid text
 * has to run the check or the repair on the result.
 */
#include "import/file_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "core/utf8.h"

namespace sorvel {

namespace {

std::string system_error_text(int error) { return std::strerror(error); }

}  // namespace

std::expected<std::string, std::string> read_import_file(std::filesystem::path const& path, std::size_t limit)
{
    // O_NONBLOCK lets the open of a FIFO return at once instead of waiting for a writer. The type
    // is then checked on the open descriptor, so the file checked is the file read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::unexpected(system_error_text(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved first because close may overwrite errno.
        int error = errno;
        ::close(fd);
        return std::unexpected(system_error_text(error));
    }
    if (S_ISDIR(st.st_mode) || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(system_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
    }
    if (static_cast<std::uint64_t>(st.st_size) > limit) {
        ::close(fd);
        return std::unexpected(system_error_text(EFBIG));
    }
    std::string text;
    text.resize(static_cast<std::size_t>(st.st_size));
    std::size_t used = 0;
    // The size is only a hint: the file may grow while it is read, so the bound
    // is kept on what actually arrives.
    for (;;) {
        // A full buffer does not prove the end of the file, and a read of zero bytes would look
        // like it. A 10-byte file fills its 10 bytes, grows to 4096, and the next read returns 0.
        if (used == text.size()) {
            if (used > limit) {
                ::close(fd);
                return std::unexpected(system_error_text(EFBIG));
            }
            // The one byte above the limit tells a file of exactly `limit` bytes from a longer
            // one.
            text.resize(std::min(limit + 1, std::max<std::size_t>(used * 2, 4096)));
        }
        ssize_t got = ::read(fd, text.data() + used, text.size() - used);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            int error = errno;
            ::close(fd);
            return std::unexpected(system_error_text(error));
        }
        if (got == 0)
            break;
        used += static_cast<std::size_t>(got);
    }
    ::close(fd);
    if (used > limit)
        return std::unexpected(system_error_text(EFBIG));
    // Cuts off the part of the buffer that no read filled.
    text.resize(used);
    return text;
}

bool is_valid_utf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        // ASCII runs are the bulk of every bookmark file.
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = utf8_sequence_length(text, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

std::string repair_utf8(std::string_view text)
{
    if (is_valid_utf8(text))
        return std::string(text);
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            out.push_back(text[i++]);
            continue;
        }
        std::size_t length = utf8_sequence_length(text, i);
        if (length != 0) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            // The loop relies on decode_utf8 to move i past the invalid bytes, so nothing is added
            // to i here.
            append_utf8(out, decode_utf8(text, i));
        }
    }
    return out;
}

}  // namespace sorvel
