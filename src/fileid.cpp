#include "fileid.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <type_traits>

#include "area.h"
#include "function.h"
#include "libprintf.h"
#include "qellib.h"
#include "string.h"
#include "value.h"

namespace {

// ---------------------------------------------------------------------------------------------------
// The file-id table.  A slot is occupied from fileid_create to fileid_destroy; its stream may be
// missing while FOPEN or FDOPEN has reserved the id but not yet opened the file.

struct fileid {
    bool used = false;
    FILE* fp = nullptr;
};

std::array<fileid, FILEID_MAX> fileids;
int fileid_count = 0;

bool fileid_valid(fileid_id_t id)
{
    return id >= 1 && id <= FILEID_MAX && fileids[static_cast<size_t>(id - 1)].used;
}

// ---------------------------------------------------------------------------------------------------
// Signals around host calls.

// Blocks SIGPIPE for the calling thread while it lives and swallows one that the guarded writes
// raised: a reader or peer that has gone away then makes the write fail with EPIPE, which the
// script sees as -1, instead of ending the interpreter.
class sigpipe_guard {
public:
    sigpipe_guard()
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        blocked_ = pthread_sigmask(SIG_BLOCK, &set, &saved_) == 0;
    }
    ~sigpipe_guard()
    {
        if (!blocked_)
            return;
        if (sigismember(&saved_, SIGPIPE) == 0) {
            sigset_t pending;
            if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
                sigset_t set;
                sigemptyset(&set);
                sigaddset(&set, SIGPIPE);
                const timespec now{};
                sigtimedwait(&set, nullptr, &now);
            }
        }
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    sigpipe_guard(const sigpipe_guard&) = delete;
    sigpipe_guard& operator=(const sigpipe_guard&) = delete;

private:
    sigset_t saved_{};
    bool blocked_ = false;
};

// The interrupt handler is installed to restart interrupted system calls, so that a user interrupt
// does not disturb reads of the prompt and the screen.  A call that waits for a peer must end on an
// interrupt instead, or a peer that never answers would hold the interpreter beyond Ctrl-C: while
// the guard lives the handler runs without restarting, and the call fails with EINTR.
class interruptible {
public:
    interruptible()
    {
        if (sigaction(SIGINT, nullptr, &saved_) != 0 || (saved_.sa_flags & SA_RESTART) == 0)
            return;
        if ((saved_.sa_flags & SA_SIGINFO) == 0 && (saved_.sa_handler == SIG_DFL || saved_.sa_handler == SIG_IGN))
            return;
        struct sigaction action = saved_;
        action.sa_flags &= ~SA_RESTART;
        changed_ = sigaction(SIGINT, &action, nullptr) == 0;
    }
    ~interruptible()
    {
        if (changed_)
            sigaction(SIGINT, &saved_, nullptr);
    }
    interruptible(const interruptible&) = delete;
    interruptible& operator=(const interruptible&) = delete;

private:
    struct sigaction saved_ {};
    bool changed_ = false;
};

// The failure answer of a host call: nullptr for a stream, -1 for a number.
template <typename Result>
Result host_failure()
{
    if constexpr (std::is_pointer_v<Result>)
        return nullptr;
    else
        return -1;
}

// Runs a host call that may block until it ends by itself or an interrupt counts (inside a nested
// evaluation only every fifth one does, and the call is simply made again).  With an interrupt
// already pending the call is not made: the run stops before the next statement anyway.
template <typename Call>
auto blocking_call(Call call) -> decltype(call())
{
    using result_t = decltype(call());
    interruptible guard;
    for (;;) {
        if (qel_is_finished()) {
            errno = EINTR;
            return host_failure<result_t>();
        }
        const result_t rc = call();
        if (rc != host_failure<result_t>() || errno != EINTR)
            return rc;
    }
}

// ---------------------------------------------------------------------------------------------------
// Arguments.

// The first arguments of a call by position; nullptr where the chain has ended.
class arguments {
public:
    explicit arguments(value_t args)
    {
        for (size_t i = 0; i < at_.size() && args != nullptr; ++i, args = args->next)
            at_[i] = args;
    }
    value_t operator[](size_t i) const { return at_[i]; }

private:
    std::array<value_t, 6> at_{};
};

[[nodiscard]] int required_integer(value_t arg, integer_t* np)
{
    if (arg == nullptr)
        return QEL_ERRCODE_FORMULA_LESS_PARAMETER;
    return value_get_integer(arg, np);
}

// An optional INTEGER argument: missing, or of another type, it keeps its default.
integer_t optional_integer(value_t arg, integer_t fallback)
{
    integer_t n = 0;
    if (arg != nullptr && value_get_type(arg) == VALUE_TYPE_INTEGER && value_get_integer(arg, &n) >= 0)
        return n;
    return fallback;
}

// A required text: FORMULA_LESS_PARAMETER when missing, the getter's error for another type,
// VALUE_INVALID_TYPE for the null string.
[[nodiscard]] int required_text(value_t arg, const char** textp, int* lengthp)
{
    if (arg == nullptr)
        return QEL_ERRCODE_FORMULA_LESS_PARAMETER;
    char* text = nullptr;
    QEL_TRY(value_get_string(arg, &text, lengthp));
    if (text == nullptr)
        return QEL_ERRCODE_VALUE_INVALID_TYPE;
    *textp = text;
    return 0;
}

// A required path.  A path with a NUL byte inside cannot name a file: the host would see only the
// part before it, a different name from the one the script holds, so such a path is answered -1
// without a host call (*usablep false).
[[nodiscard]] int required_path(value_t arg, const char** pathp, bool* usablep)
{
    int length = 0;
    QEL_TRY(required_text(arg, pathp, &length));
    *usablep = std::memchr(*pathp, '\0', static_cast<size_t>(length)) == nullptr;
    return 0;
}

// A required area: FORMULA_LESS_PARAMETER when missing, the getter's error for another type,
// VALUE_INVALID_TYPE for the null area.
[[nodiscard]] int required_area(value_t arg, area_t* areap)
{
    if (arg == nullptr)
        return QEL_ERRCODE_FORMULA_LESS_PARAMETER;
    QEL_TRY(value_get_area(arg, areap));
    return *areap == nullptr ? QEL_ERRCODE_VALUE_INVALID_TYPE : 0;
}

// An optional area: missing or the null area is none; another type is the getter's error.
[[nodiscard]] int optional_area(value_t arg, area_t* areap)
{
    *areap = nullptr;
    if (arg == nullptr)
        return 0;
    return value_get_area(arg, areap);
}

// The bytes of an area that a transfer covers: `offset` (default 0) and `size` (missing or negative:
// the rest of the area).  AREA_OUT_OF_RANGE unless the range lies inside the area.  Computed in 64
// bits, so that no pair of 32-bit arguments can wrap into a range that looks valid.
struct span {
    char* data = nullptr;
    int size = 0;
};

[[nodiscard]] int area_span(area_t area, value_t offset_arg, value_t size_arg, span* spanp)
{
    const std::int64_t total = area_get_size(area);
    const std::int64_t offset = optional_integer(offset_arg, 0);
    std::int64_t size = optional_integer(size_arg, -1);
    if (size < 0) {
        size = total - offset;
        if (size < 0)
            return QEL_ERRCODE_AREA_OUT_OF_RANGE;
    }
    if (offset < 0 || offset + size > total)
        return QEL_ERRCODE_AREA_OUT_OF_RANGE;
    spanp->data = area_get_buffer(area) + offset;
    spanp->size = static_cast<int>(size);
    return 0;
}

// ---------------------------------------------------------------------------------------------------
// Results.

[[nodiscard]] int result_integer(value_t* valuep, integer_t n)
{
    result_chain result(valuep);
    QEL_TRY(result.append_integer(n));
    return result.finish();
}

[[nodiscard]] int result_null(value_t* valuep)
{
    result_chain result(valuep);
    QEL_TRY(result.append_null());
    return result.finish();
}

// A host call's answer as the script sees it: the count or 0, or -1 for any failure.
integer_t host_result(long long rc)
{
    return rc < 0 ? -1 : static_cast<integer_t>(rc);
}

// ---------------------------------------------------------------------------------------------------
// Streams.

enum class stream_default { input, output, none };

// The stream an id argument names: a missing id or 0 is the default stream, 1 to 256 an open id; any
// other id names no stream (*fpp nullptr).  A present id must be an INTEGER.
[[nodiscard]] int stream_of(value_t arg, stream_default fallback, FILE** fpp)
{
    integer_t id = 0;
    if (arg != nullptr)
        QEL_TRY(value_get_integer(arg, &id));
    if (id != 0)
        *fpp = fileid_get_fp(id);
    else if (fallback == stream_default::input)
        *fpp = qel_stdin;
    else if (fallback == stream_default::output)
        *fpp = qel_stdout;
    else
        *fpp = nullptr;
    return 0;
}

// Writes bytes to a stream and flushes it, so that what the script wrote is on its way when the call
// returns; false when any of it could not be written.
bool stream_write(FILE* fp, const char* data, size_t length)
{
    sigpipe_guard guard;
    const size_t written = length > 0 ? std::fwrite(data, 1, length, fp) : 0;
    return std::fflush(fp) == 0 && written == length;
}

// Closes a table stream.  Closing a stream closes its descriptor; but a stream made with FDOPEN on one
// of the standard descriptors shares it with the interpreter's own streams, and closing it would
// silence every later PRINT and message.  That descriptor is put back after the stream is gone.
int stream_close(FILE* fp)
{
    sigpipe_guard guard;
    const int fd = fileno(fp);
    if (fd < 0 || fd > STDERR_FILENO)
        return std::fclose(fp);
    std::fflush(fp);
    const int saved = dup(fd);
    const int rc = std::fclose(fp);
    if (saved >= 0) {
        dup2(saved, fd);
        close(saved);
    }
    return rc;
}

void fileid_release(fileid_id_t id)
{
    fileid& slot = fileids[static_cast<size_t>(id - 1)];
    if (slot.fp != nullptr)
        stream_close(slot.fp);
    slot = fileid{};
    --fileid_count;
}

// FOPEN and FDOPEN after their own first steps: reserve an id, open the stream, store the result.
template <typename Open>
[[nodiscard]] int stream_open(value_t* valuep, value_t mode_arg, Open open)
{
    const char* mode = "r";
    if (mode_arg != nullptr && value_get_type(mode_arg) == VALUE_TYPE_STRING)
        QEL_TRY(required_text(mode_arg, &mode, nullptr));
    const fileid_id_t id = fileid_create(nullptr);
    if (id < 0)
        return QEL_ERRCODE_MEMORY_BUFFER_OVER;
    FILE* fp = open(mode);
    if (fp == nullptr) {
        fileid_destroy(id);
        return result_integer(valuep, -1);
    }
    fileid_set_fp(id, fp);
    const int rc = result_integer(valuep, id);
    if (rc < 0)
        fileid_destroy(id);
    return rc;
}

// ---------------------------------------------------------------------------------------------------
// Descriptors.

integer_t descriptor_of(integer_t n)
{
    return n & ~FILEID_SOCKET_BIT;
}

// Translates the script's open flags (fixed bit values) to the host's.  O_TEXT and O_BINARY select a
// newline translation this host does not have.
int open_flags(integer_t flags)
{
    constexpr integer_t script_accmode = 3, script_append = 0x8, script_creat = 0x100, script_trunc = 0x200;
    constexpr int host_access[] = {O_RDONLY, O_WRONLY, O_RDWR, O_ACCMODE};
    int host = host_access[flags & script_accmode];
    if ((flags & script_append) != 0)
        host |= O_APPEND;
    if ((flags & script_creat) != 0)
        host |= O_CREAT;
    if ((flags & script_trunc) != 0)
        host |= O_TRUNC;
    return host;
}

// The most descriptors one readiness test watches; further distinct numbers are ignored.
constexpr size_t ready_max = 64;

// ISREADABLE and ISWRITABLE.  poll() stands in for select(): it answers the same question without
// select's fixed set size, so that no descriptor number can reach outside the set.  A descriptor
// that is not open fails the whole wait, as select does.
[[nodiscard]] int ready_wait(value_t* valuep, value_t args, short events)
{
    integer_t interval = optional_integer(args, -1);
    // Runs that must not wait (fuzzing) cap this wait like every sleep.
    if (const int cap = qel_sleep_cap_msec(); cap >= 0 && (interval < 0 || interval > cap / 10))
        interval = cap / 10;
    std::array<pollfd, ready_max> fds{};
    size_t count = 0;
    bool invalid = false;
    for (value_t a = args != nullptr ? args->next : nullptr; a != nullptr; a = a->next) {
        integer_t n = 0;
        QEL_TRY(value_get_integer(a, &n));
        const integer_t fd = descriptor_of(n);
        if (fd < 0)
            invalid = true;
        const bool known = std::any_of(fds.begin(), fds.begin() + static_cast<long>(count),
                                       [fd](const pollfd& p) { return p.fd == fd; });
        if (!known && count < ready_max)
            fds[count++] = pollfd{fd, events, 0};
    }
    if (count == 0 || invalid)
        return result_integer(valuep, -1);

    timespec deadline{};
    if (interval >= 0) {
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += interval / 100;
        deadline.tv_nsec += static_cast<long>(interval % 100) * 10000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
    }
    int rc = 0;
    for (;;) {
        timespec left{};
        if (interval >= 0) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            left.tv_sec = deadline.tv_sec - now.tv_sec;
            left.tv_nsec = deadline.tv_nsec - now.tv_nsec;
            if (left.tv_nsec < 0) {
                left.tv_sec -= 1;
                left.tv_nsec += 1000000000L;
            }
            if (left.tv_sec < 0)
                left = timespec{};
        }
        rc = ppoll(fds.data(), count, interval >= 0 ? &left : nullptr, nullptr);
        if (rc >= 0 || errno != EINTR || qel_is_finished())
            break;
    }
    if (rc < 0)
        return result_integer(valuep, -1);
    const auto ready = static_cast<short>(events == POLLIN ? POLLIN | POLLHUP | POLLERR : POLLOUT | POLLERR);
    std::array<integer_t, ready_max> found{};
    size_t nfound = 0;
    for (size_t i = 0; i < count; ++i) {
        if ((fds[i].revents & POLLNVAL) != 0)
            return result_integer(valuep, -1);
        if ((fds[i].revents & ready) != 0)
            found[nfound++] = fds[i].fd;
    }
    std::sort(found.begin(), found.begin() + static_cast<long>(nfound));
    result_chain result(valuep);
    for (size_t i = 0; i < nfound; ++i)
        QEL_TRY(result.append_integer(found[i]));
    return result.finish();
}

// READ and WRITE: descriptor, area, offset, size.
[[nodiscard]] int descriptor_span(value_t args, int* fdp, span* spanp)
{
    const arguments a(args);
    integer_t n = 0;
    QEL_TRY(required_integer(a[0], &n));
    area_t area = nullptr;
    QEL_TRY(required_area(a[1], &area));
    QEL_TRY(area_span(area, a[2], a[3], spanp));
    *fdp = descriptor_of(n);
    return 0;
}

// ---------------------------------------------------------------------------------------------------
// Sockets.

// Script and host numbers of the address families and socket kinds the language names.
struct number_pair {
    integer_t script;
    int host;
};
constexpr number_pair socket_families[] = {{1, AF_UNIX}, {2, AF_INET}, {23, AF_INET6}};
constexpr number_pair socket_kinds[] = {{1, SOCK_STREAM}, {2, SOCK_DGRAM}};

constexpr integer_t script_af_inet = 2;

template <size_t N>
int lookup_host(const number_pair (&table)[N], integer_t script)
{
    for (const number_pair& row : table)
        if (row.script == script)
            return row.host;
    return -1;
}

// The family field of an address area is the script's family number (AF_INET6 is 23 in the language
// and 10 on this host); it is translated on the way to and from the host, and every other byte is
// passed as it is.
sa_family_t family_to_host(sa_family_t family)
{
    const int host = lookup_host(socket_families, family);
    return host < 0 ? family : static_cast<sa_family_t>(host);
}

sa_family_t family_to_script(sa_family_t family)
{
    for (const number_pair& row : socket_families)
        if (row.host == family)
            return static_cast<sa_family_t>(row.script);
    return family;
}

struct host_address {
    sockaddr_storage storage{};
    socklen_t length = 0;

    sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
};

// An address area as the host reads it; false for an area longer than any host address (the host
// refuses those too, and the copy must fit).
bool address_from_area(area_t area, host_address* address)
{
    const int size = area_get_size(area);
    if (size > static_cast<int>(sizeof address->storage))
        return false;
    std::memcpy(&address->storage, area_get_buffer(area), static_cast<size_t>(size));
    address->length = static_cast<socklen_t>(size);
    if (size >= static_cast<int>(sizeof(sa_family_t)))
        address->storage.ss_family = family_to_host(address->storage.ss_family);
    return true;
}

// Copies an address the host filled into an area, as much as the area holds.
void address_to_area(host_address* address, area_t area)
{
    address->storage.ss_family = family_to_script(address->storage.ss_family);
    const auto length = std::min<size_t>(address->length, sizeof address->storage);
    const auto room = static_cast<size_t>(area_get_size(area));
    std::memcpy(area_get_buffer(area), &address->storage, std::min(length, room));
}

// Step one of every socket function but SOCKADDR.
bool network_refused()
{
    return qel_is_nosystem() != 0 || qel_is_nonetwork() != 0;
}

// The host socket of a socket id: VALUE_INVALID_TYPE unless bit 30 marks it as a socket.
[[nodiscard]] int socket_of(integer_t n, int* fdp)
{
    if ((n & FILEID_SOCKET_BIT) == 0)
        return QEL_ERRCODE_VALUE_INVALID_TYPE;
    *fdp = descriptor_of(n);
    return 0;
}

// A new host socket as a socket id; if the result cannot be stored, the socket is closed.
[[nodiscard]] int result_socket(value_t* valuep, int fd)
{
    if (fd < 0)
        return result_integer(valuep, -1);
    const int rc = result_integer(valuep, fd | FILEID_SOCKET_BIT);
    if (rc < 0)
        close(fd);
    return rc;
}

// RECV and SEND: socket, area, offset, size, flags.
struct transfer {
    int fd = -1;
    span bytes;
    int flags = 0;
};

[[nodiscard]] int socket_transfer(const arguments& a, transfer* t)
{
    integer_t n = 0;
    QEL_TRY(required_integer(a[0], &n));
    area_t area = nullptr;
    QEL_TRY(required_area(a[1], &area));
    t->flags = optional_integer(a[4], 0);
    QEL_TRY(socket_of(n, &t->fd));
    return area_span(area, a[2], a[3], &t->bytes);
}

// The end of a connection attempt that an uncounted interrupt cut short: the host goes on
// connecting, and the socket becomes writable when it is done.
int connect_finish(int fd)
{
    pollfd p{fd, POLLOUT, 0};
    for (;;) {
        const int rc = poll(&p, 1, -1);
        if (rc > 0)
            break;
        if (rc < 0 && (errno != EINTR || qel_is_finished()))
            return -1;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) < 0 || error != 0)
        return -1;
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// The table.

int fileid_init()
{
    fileids.fill(fileid{});
    fileid_count = 0;
    return 0;
}

int fileid_done()
{
    for (fileid_id_t id = 1; id <= FILEID_MAX; ++id)
        if (fileids[static_cast<size_t>(id - 1)].used)
            fileid_release(id);
    return 0;
}

int fileid_check()
{
    return fileid_count != 0 ? QEL_ERRCODE_MEMORY_NOT_EMPTY : 0;
}

fileid_id_t fileid_create(FILE* fp)
{
    for (size_t i = 0; i < fileids.size(); ++i) {
        if (!fileids[i].used) {
            fileids[i] = fileid{true, fp};
            ++fileid_count;
            return static_cast<fileid_id_t>(i + 1);
        }
    }
    return -1;
}

FILE* fileid_get_fp(fileid_id_t id)
{
    return fileid_valid(id) ? fileids[static_cast<size_t>(id - 1)].fp : nullptr;
}

int fileid_set_fp(fileid_id_t id, FILE* fp)
{
    if (!fileid_valid(id))
        return -1;
    fileids[static_cast<size_t>(id - 1)].fp = fp;
    return 0;
}

int fileid_destroy(fileid_id_t id)
{
    if (!fileid_valid(id))
        return -1;
    fileid_release(id);
    return 0;
}

// ---------------------------------------------------------------------------------------------------
// Name operations.

namespace {

// The common steps of the name operations: the no-system refusal, then one path.
[[nodiscard]] int name_operation(value_t* valuep, value_t args, int (*operation)(const char*))
{
    if (qel_is_nosystem())
        return QEL_ERRCODE_FORMULA_UNSUPPORTED_FUNCTION;
    const char* path = nullptr;
    bool usable = false;
    QEL_TRY(required_path(args, &path, &usable));
    return result_integer(valuep, usable ? host_result(operation(path)) : -1);
}

}  // namespace

// RENAME(from, to): 0, or -1.
int function_rename(value_t* valuep, value_t args)
{
    if (qel_is_nosystem())
        return QEL_ERRCODE_FORMULA_UNSUPPORTED_FUNCTION;
    const arguments a(args);
    const char* from = nullptr;
    const char* to = nullptr;
    bool from_usable = false;
    bool to_usable = false;
    QEL_TRY(required_path(a[0], &from, &from_usable));
    QEL_TRY(required_path(a[1], &to, &to_usable));
    return result_integer(valuep, from_usable && to_usable ? host_result(std::rename(from, to)) : -1);
}

// UNLINK(path): 0, or -1.
int function_unlink(value_t* valuep, value_t args)
{
    return name_operation(valuep, args, [](const char* path) { return unlink(path); });
}

// TRUNCATE(path, length): cuts (or extends with zero bytes) the named file to `length` bytes, as
// FTRUNCATE does for a descriptor; 0, or -1.
int function_truncate(value_t* valuep, value_t args)
{
    if (qel_is_nosystem())
        return QEL_ERRCODE_FORMULA_UNSUPPORTED_FUNCTION;
    const arguments a(args);
    const char* path = nullptr;
    bool usable = false;
    QEL_TRY(required_path(a[0], &path, &usable));
    const integer_t length = optional_integer(a[1], 0);
    return result_integer(valuep, usable ? host_result(truncate(path, length)) : -1);
}

// MKDIR(path): 0, or -1.  The directory gets the host's default permissions (0777 less the umask).
int function_mkdir(value_t* valuep, value_t args)
{
    return name_operation(valuep, args, [](const char* path) { return mkdir(path, 0777); });
}

// RMDIR(path): 0, or -1.
int function_rmdir(value_t* valuep, value_t args)
{
    return name_operation(valuep, args, [](const char* path) { return rmdir(path); });
}

// CHDIR(path): 0, or -1; the working directory of the whole interpreter changes.
int function_chdir(value_t* valuep, value_t args)
{
    return name_operation(valuep, args, [](const char* path) { return chdir(path); });
}

// ---------------------------------------------------------------------------------------------------
// Descriptor functions.

// OPEN(path, flags): the new descriptor, or -1.  A file that O_CREAT makes gets the host's default
// permissions (0666 less the umask).
int function_open(value_t* valuep, value_t args)
{
    if (qel_is_nosystem())
        return QEL_ERRCODE_FORMULA_UNSUPPORTED_FUNCTION;
    const arguments a(args);
    const char* path = nullptr;
    bool usable = false;
    QEL_TRY(required_path(a[0], &path, &usable));
    const int flags = open_flags(optional_integer(a[1], 2));
    const int fd = usable ? blocking_call([&] { return open(path, flags, 0666); }) : -1;
    const int rc = result_integer(valuep, host_result(fd));
    if (rc < 0 && fd >= 0)
        close(fd);
    return rc;
}

// CLOSE(descriptor): 0, or -1.  With bit 30 set the number is a socket id and its socket is closed.
int function_close(value_t* valuep, value_t args)
{
    integer_t n = 0;
    QEL_TRY(required_integer(args, &n));
    return result_integer(valuep, host_result(close(descriptor_of(n))));
}

// READ(descriptor, area, offset, size): the bytes read, 0 at end of file, or -1.
int function_read(value_t* valuep, value_t args)
{
    int fd = -1;
    span bytes;
    QEL_TRY(descriptor_span(args, &fd, &bytes));
    const ssize_t n = blocking_call([&] { return read(fd, bytes.data, static_cast<size_t>(bytes.size)); });
    return result_integer(valuep, host_result(n));
}

// WRITE(descriptor, area, offset, size): the bytes written, or -1.
int function_write(value_t* valuep, value_t args)
{
    int fd = -1;
    span bytes;
    QEL_TRY(descriptor_span(args, &fd, &bytes));
    sigpipe_guard guard;
    const ssize_t n = blocking_call([&] { return write(fd, bytes.data, static_cast<size_t>(bytes.size)); });
    return result_integer(valuep, host_result(n));
}

// LSEEK(descriptor, offset, whence): the new position, or -1.  A position beyond the largest integer
// is -1 too (the host's answer for an offset its caller cannot hold), never a wrapped number.
int function_lseek(value_t* valuep, value_t args)
{
    const arguments a(args);
    integer_t n = 0;
    QEL_TRY(required_integer(a[0], &n));
    const integer_t offset = optional_integer(a[1], 0);
    const integer_t whence = optional_integer(a[2], SEEK_SET);
    off_t position = -1;
    if (whence == SEEK_SET || whence == SEEK_CUR || whence == SEEK_END)
        position = lseek(descriptor_of(n), offset, whence);
    return result_integer(valuep, position > INT32_MAX ? -1 : host_result(position));
}

// FTRUNCATE(descriptor, length): 0, or -1.
int function_ftruncate(value_t* valuep, value_t args)
{
    const arguments a(args);
    integer_t n = 0;
    QEL_TRY(required_integer(a[0], &n));
    return result_integer(valuep, host_result(ftruncate(descriptor_of(n), optional_integer(a[1], 0))));
}

// ISREADABLE(interval, descriptors...): the descriptors ready for reading within the interval (in
// hundredths of a second; negative or missing waits without limit), no result when none became
// ready, -1 when the wait fails.
int function_isreadable(value_t* valuep, value_t args)
{
    return ready_wait(valuep, args, POLLIN);
}

// ISWRITABLE(interval, descriptors...): as ISREADABLE, for writing.
int function_iswritable(value_t* valuep, value_t args)
{
    return ready_wait(valuep, args, POLLOUT);
}

// ---------------------------------------------------------------------------------------------------
// Stream functions.

// FOPEN(path, mode): the new id, or -1 when the file cannot be opened.  The mode text goes to the host
// unchanged ("r" when it is missing or not a STRING).
int function_fopen(value_t* valuep, value_t args)
{
    if (qel_is_nosystem())
        return QEL_ERRCODE_FORMULA_UNSUPPORTED_FUNCTION;
    const arguments a(args);
    const char* path = nullptr;
    bool usable = false;
    QEL_TRY(required_path(a[0], &path, &usable));
    return stream_open(valuep, a[1], [&](const char* mode) {
        return usable ? blocking_call([&] { return std::fopen(path, mode); }) : nullptr;
    });
}

// FDOPEN(descriptor, mode): a new id for a stream on an open descriptor, or -1.
int function_fdopen(value_t* valuep, value_t args)
{
    const arguments a(args);
    integer_t n = 0;
    QEL_TRY(required_integer(a[0], &n));
    return stream_open(valuep, a[1], [&](const char* mode) { return fdopen(descriptor_of(n), mode); });
}

// FCLOSE(id): 0, or -1 for an id that names no open stream.
int function_fclose(value_t* valuep, value_t args)
{
    integer_t id = 0;
    QEL_TRY(required_integer(args, &id));
    return result_integer(valuep, fileid_destroy(id));
}

// FILENO(id): the stream's descriptor, or -1; there is no default stream here.
int function_fileno(value_t* valuep, value_t args)
{
    FILE* fp = nullptr;
    QEL_TRY(stream_of(args, stream_default::none, &fp));
    return result_integer(valuep, fp != nullptr ? fileno(fp) : -1);
}

// FEOF(id): 16 when the end-of-file indicator is set, else 0; -1 for an unknown id.
int function_feof(value_t* valuep, value_t args)
{
    FILE* fp = nullptr;
    QEL_TRY(stream_of(args, stream_default::input, &fp));
    return result_integer(valuep, fp == nullptr ? -1 : std::feof(fp) != 0 ? 16 : 0);
}

// FERROR(id): 32 when the error indicator is set, else 0; -1 for an unknown id.
int function_ferror(value_t* valuep, value_t args)
{
    FILE* fp = nullptr;
    QEL_TRY(stream_of(args, stream_default::output, &fp));
    return result_integer(valuep, fp == nullptr ? -1 : std::ferror(fp) != 0 ? 32 : 0);
}

// FGETC(id): the next byte, or NULL at end of file, on an error or for an unknown id.
int function_fgetc(value_t* valuep, value_t args)
{
    FILE* fp = nullptr;
    QEL_TRY(stream_of(args, stream_default::input, &fp));
    const int c = fp != nullptr ? std::getc(fp) : EOF;
    return c == EOF ? result_null(valuep) : result_integer(valuep, c);
}

// FPUTC(id, bytes...): per byte, the byte written (its low 8 bits), or -1.
int function_fputc(value_t* valuep, value_t args)
{
    FILE* fp = nullptr;
    QEL_TRY(stream_of(args, stream_default::output, &fp));
    result_chain result(valuep);
    for (value_t a = args != nullptr ? args->next : nullptr; a != nullptr; a = a->next) {
        integer_t n = 0;
        QEL_TRY(value_get_integer(a, &n));
        const char byte = static_cast<char>(n);
        const bool written = fp != nullptr && stream_write(fp, &byte, 1);
        QEL_TRY(result.append_integer(written ? static_cast<unsigned char>(byte) : -1));
    }
    return result.finish();
}

// FGETS(id): the next line with its newline, at most 65536 bytes (a longer line comes in pieces), or
// NULL at end of file, on an error or for an unknown id.  NUL bytes in the line are kept.
int function_fgets(value_t* valuep, value_t args)
{
    FILE* fp = nullptr;
    QEL_TRY(stream_of(args, stream_default::input, &fp));
    if (fp == nullptr)
        return result_null(valuep);
    char* buffer = string_buffer();
    int length = 0;
    flockfile(fp);
    while (length < STRING_MAX_LENGTH) {
        const int c = getc_unlocked(fp);
        if (c == EOF)
            break;
        buffer[length++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    funlockfile(fp);
    if (length == 0)
        return result_null(valuep);
    result_chain result(valuep);
    QEL_TRY(result.append_string(buffer, length));
    return result.finish();
}

// FPUTS(id, strings...): per string, its length, or -1 when it could not be written.  The whole
// length is written, NUL bytes included; the null string counts as empty.
int function_fputs(value_t* valuep, value_t args)
{
    FILE* fp = nullptr;
    QEL_TRY(stream_of(args, stream_default::output, &fp));
    result_chain result(valuep);
    for (value_t a = args != nullptr ? args->next : nullptr; a != nullptr; a = a->next) {
        char* text = nullptr;
        int length = 0;
        QEL_TRY(value_get_string(a, &text, &length));
        if (text == nullptr)
            length = 0;
        const bool written = fp != nullptr && stream_write(fp, text, static_cast<size_t>(length));
        QEL_TRY(result.append_integer(written ? length : -1));
    }
    return result.finish();
}

// FPRINTF(id, format, values...): the number of characters formatted, or -1 when they were not
// written.  An empty text writes nothing and answers 0 whatever the id.
int function_fprintf(value_t* valuep, value_t args)
{
    const arguments a(args);
    if (a[1] == nullptr)
        return QEL_ERRCODE_FORMULA_LESS_PARAMETER;
    FILE* fp = nullptr;
    QEL_TRY(stream_of(a[0], stream_default::output, &fp));
    char* format = nullptr;
    QEL_TRY(value_get_string(a[1], &format, nullptr));
    const int count = qel_sprintf(string_buffer(), string_buffer_size(), format != nullptr ? format : "", a[1]->next);
    const bool written = count == 0 || (fp != nullptr && stream_write(fp, string_buffer(), static_cast<size_t>(count)));
    return result_integer(valuep, written ? count : -1);
}

namespace {

// FREAD and FWRITE: an id that is not an INTEGER is the default stream; then an area and its range.
[[nodiscard]] int stream_span(value_t args, stream_default fallback, FILE** fpp, span* bytes)
{
    const arguments a(args);
    if (a[0] == nullptr)
        return QEL_ERRCODE_FORMULA_LESS_PARAMETER;
    const integer_t id = optional_integer(a[0], 0);
    area_t area = nullptr;
    QEL_TRY(required_area(a[1], &area));
    QEL_TRY(area_span(area, a[2], a[3], bytes));
    *fpp = id != 0 ? fileid_get_fp(id) : fallback == stream_default::input ? qel_stdin : qel_stdout;
    return 0;
}

}  // namespace

// FREAD(id, area, offset, size): the bytes read, or -1 for an unknown id.
int function_fread(value_t* valuep, value_t args)
{
    FILE* fp = nullptr;
    span bytes;
    QEL_TRY(stream_span(args, stream_default::input, &fp, &bytes));
    if (fp == nullptr)
        return result_integer(valuep, -1);
    const size_t n = std::fread(bytes.data, 1, static_cast<size_t>(bytes.size), fp);
    return result_integer(valuep, static_cast<integer_t>(n));
}

// FWRITE(id, area, offset, size): the bytes written, or -1 for an unknown id or when they could not be
// written.
int function_fwrite(value_t* valuep, value_t args)
{
    FILE* fp = nullptr;
    span bytes;
    QEL_TRY(stream_span(args, stream_default::output, &fp, &bytes));
    const bool written = fp != nullptr && stream_write(fp, bytes.data, static_cast<size_t>(bytes.size));
    return result_integer(valuep, written ? bytes.size : -1);
}

// FSEEK(id, offset, whence): 0, or -1.
int function_fseek(value_t* valuep, value_t args)
{
    const arguments a(args);
    FILE* fp = nullptr;
    QEL_TRY(stream_of(a[0], stream_default::input, &fp));
    const integer_t offset = optional_integer(a[1], 0);
    const integer_t whence = optional_integer(a[2], SEEK_SET);
    int rc = -1;
    if (fp != nullptr && (whence == SEEK_SET || whence == SEEK_CUR || whence == SEEK_END))
        rc = fseeko(fp, offset, whence);
    return result_integer(valuep, host_result(rc));
}

// ---------------------------------------------------------------------------------------------------
// Socket functions.

// SOCKADDR(family, address, port): the 16-byte IPv4 address area: family (host byte order), port and
// address (network byte order), eight zero bytes.  An address text that is not a dotted IPv4 address
// gives 255.255.255.255.
int function_sockaddr(value_t* valuep, value_t args)
{
    const arguments a(args);
    integer_t family = 0;
    QEL_TRY(required_integer(a[0], &family));
    const char* text = nullptr;
    int length = 0;
    QEL_TRY(required_text(a[1], &text, &length));
    if (family != script_af_inet)
        return QEL_ERRCODE_VALUE_INVALID_TYPE;
    integer_t port = 0;
    QEL_TRY(required_integer(a[2], &port));

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // A NUL inside the text would let the host read only its beginning as the address.
    address.sin_addr.s_addr =
        std::memchr(text, '\0', static_cast<size_t>(length)) == nullptr ? inet_addr(text) : INADDR_NONE;
    static_assert(sizeof address == 16);

    area_t area = nullptr;
    QEL_TRY(area_alloc(&area, static_cast<int>(sizeof address)));
    std::memcpy(area_get_buffer(area), &address, sizeof address);
    result_chain result(valuep);
    value_t v = nullptr;
    int rc = result.append(&v);
    if (rc >= 0)
        rc = value_set_area(v, area);
    if (rc >= 0)
        rc = result.finish();
    if (area->refcount == 0) {
        // Nothing holds the area (storing it failed): it goes back now.
        area->refcount = 1;
        area_free(area);
    }
    return rc;
}

// SOCKET(family, type, protocol): a new socket id (the host's socket with bit 30 set), or -1.  Only the
// families and kinds the language names are made.
int function_socket(value_t* valuep, value_t args)
{
    if (network_refused())
        return QEL_ERRCODE_FORMULA_UNSUPPORTED_FUNCTION;
    const arguments a(args);
    integer_t family = 0;
    integer_t kind = 0;
    QEL_TRY(required_integer(a[0], &family));
    QEL_TRY(required_integer(a[1], &kind));
    const integer_t protocol = optional_integer(a[2], 0);
    const int host_family = lookup_host(socket_families, family);
    const int host_kind = lookup_host(socket_kinds, kind);
    const int fd = host_family < 0 || host_kind < 0 ? -1 : socket(host_family, host_kind, protocol);
    return result_socket(valuep, fd);
}

// BIND(socket, address): 0, or -1.  The address may be reused at once (SO_REUSEADDR), so that a server
// can start again right after it stopped; VALUE_INVALID_TYPE when that cannot be set.
int function_bind(value_t* valuep, value_t args)
{
    if (network_refused())
        return QEL_ERRCODE_FORMULA_UNSUPPORTED_FUNCTION;
    const arguments a(args);
    integer_t n = 0;
    QEL_TRY(required_integer(a[0], &n));
    area_t area = nullptr;
    QEL_TRY(required_area(a[1], &area));
    int fd = -1;
    QEL_TRY(socket_of(n, &fd));
    const int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0)
        return QEL_ERRCODE_VALUE_INVALID_TYPE;
    host_address address;
    const bool fits = address_from_area(area, &address);
    return result_integer(valuep, fits ? host_result(bind(fd, address.get(), address.length)) : -1);
}

// LISTEN(socket, backlog): 0, or -1.
int function_listen(value_t* valuep, value_t args)
{
    if (network_refused())
        return QEL_ERRCODE_FORMULA_UNSUPPORTED_FUNCTION;
    const arguments a(args);
    integer_t n = 0;
    QEL_TRY(required_integer(a[0], &n));
    const integer_t backlog = optional_integer(a[1], 5);
    int fd = -1;
    QEL_TRY(socket_of(n, &fd));
    return result_integer(valuep, host_result(listen(fd, backlog)));
}

// ACCEPT(socket, address): the socket id of the next connection, or -1; the area, when given, receives
// as much of the peer's address as it holds.
int function_accept(value_t* valuep, value_t args)
{
    if (network_refused())
        return QEL_ERRCODE_FORMULA_UNSUPPORTED_FUNCTION;
    const arguments a(args);
    integer_t n = 0;
    QEL_TRY(required_integer(a[0], &n));
    area_t area = nullptr;
    QEL_TRY(optional_area(a[1], &area));
    int fd = -1;
    QEL_TRY(socket_of(n, &fd));
    host_address peer;
    peer.length = sizeof peer.storage;
    const int accepted = blocking_call([&] { return accept(fd, peer.get(), &peer.length); });
    if (accepted >= 0 && area != nullptr)
        address_to_area(&peer, area);
    return result_socket(valuep, accepted);
}

// CONNECT(socket, address): 0, or -1.
int function_connect(value_t* valuep, value_t args)
{
    if (network_refused())
        return QEL_ERRCODE_FORMULA_UNSUPPORTED_FUNCTION;
    const arguments a(args);
    integer_t n = 0;
    QEL_TRY(required_integer(a[0], &n));
    area_t area = nullptr;
    QEL_TRY(required_area(a[1], &area));
    int fd = -1;
    QEL_TRY(socket_of(n, &fd));
    host_address address;
    if (!address_from_area(area, &address))
        return result_integer(valuep, -1);
    int rc = 0;
    {
        interruptible guard;
        rc = connect(fd, address.get(), address.length);
        // An interrupt that does not count (inside a nested evaluation) leaves the host connecting.
        if (rc < 0 && errno == EINTR && !qel_is_finished())
            rc = connect_finish(fd);
    }
    return result_integer(valuep, host_result(rc));
}

// SHUTDOWN(socket, how): 0, or -1; how 0 stops receiving, 1 sending, 2 both.
int function_shutdown(value_t* valuep, value_t args)
{
    if (network_refused())
        return QEL_ERRCODE_FORMULA_UNSUPPORTED_FUNCTION;
    const arguments a(args);
    integer_t n = 0;
    QEL_TRY(required_integer(a[0], &n));
    const integer_t how = optional_integer(a[1], 0);
    int fd = -1;
    QEL_TRY(socket_of(n, &fd));
    return result_integer(valuep, host_result(shutdown(fd, how)));
}

// RECV(socket, area, offset, size, flags): the bytes received, 0 when the peer has closed, or -1.
int function_recv(value_t* valuep, value_t args)
{
    if (network_refused())
        return QEL_ERRCODE_FORMULA_UNSUPPORTED_FUNCTION;
    transfer t;
    QEL_TRY(socket_transfer(arguments(args), &t));
    const ssize_t n =
        blocking_call([&] { return recv(t.fd, t.bytes.data, static_cast<size_t>(t.bytes.size), t.flags); });
    return result_integer(valuep, host_result(n));
}

// SEND(socket, area, offset, size, flags): the bytes sent, or -1.  A peer that has gone away makes it
// -1, never a signal that would end the interpreter.
int function_send(value_t* valuep, value_t args)
{
    if (network_refused())
        return QEL_ERRCODE_FORMULA_UNSUPPORTED_FUNCTION;
    transfer t;
    QEL_TRY(socket_transfer(arguments(args), &t));
    const ssize_t n = blocking_call(
        [&] { return send(t.fd, t.bytes.data, static_cast<size_t>(t.bytes.size), t.flags | MSG_NOSIGNAL); });
    return result_integer(valuep, host_result(n));
}

// RECVFROM(socket, area, offset, size, flags, address): the bytes received, or -1; the address area,
// when given, receives as much of the sender's address as it holds.
int function_recvfrom(value_t* valuep, value_t args)
{
    if (network_refused())
        return QEL_ERRCODE_FORMULA_UNSUPPORTED_FUNCTION;
    const arguments a(args);
    area_t area = nullptr;
    QEL_TRY(optional_area(a[5], &area));
    transfer t;
    QEL_TRY(socket_transfer(a, &t));
    host_address sender;
    sender.length = sizeof sender.storage;
    const ssize_t n = blocking_call([&] {
        return recvfrom(t.fd, t.bytes.data, static_cast<size_t>(t.bytes.size), t.flags,
                        area != nullptr ? sender.get() : nullptr, area != nullptr ? &sender.length : nullptr);
    });
    if (n >= 0 && area != nullptr)
        address_to_area(&sender, area);
    return result_integer(valuep, host_result(n));
}

// SENDTO(socket, area, offset, size, flags, address): the bytes sent, or -1.  All six arguments are
// required.
int function_sendto(value_t* valuep, value_t args)
{
    if (network_refused())
        return QEL_ERRCODE_FORMULA_UNSUPPORTED_FUNCTION;
    const arguments a(args);
    if (a[5] == nullptr)
        return QEL_ERRCODE_FORMULA_LESS_PARAMETER;
    area_t area = nullptr;
    QEL_TRY(required_area(a[5], &area));
    transfer t;
    QEL_TRY(socket_transfer(a, &t));
    host_address address;
    if (!address_from_area(area, &address))
        return result_integer(valuep, -1);
    const ssize_t n = blocking_call([&] {
        return sendto(t.fd, t.bytes.data, static_cast<size_t>(t.bytes.size), t.flags | MSG_NOSIGNAL, address.get(),
                      address.length);
    });
    return result_integer(valuep, host_result(n));
}
