// Coverage-guided fuzz target of the readers of outside data in the file and socket functions.  The
// input's first 16 bytes steer the calls (offsets, sizes, how to cut the data into datagrams, the room
// for a sender's address); the rest is the data a peer sends:
//   - through a pipe read as a stream (FGETS, FGETC, FREAD, FSEEK, FEOF in an order the input picks),
//   - through a pipe read with READ at offsets and sizes the input picks (valid or not),
//   - as datagrams on a local socket pair, received with RECV and RECVFROM,
//   - as the address text of SOCKADDR.
// Every call must answer a result or an error code: no crash, no sanitizer report, no leak found by
// the modules' own checks, no wait (the peer has always finished writing, datagrams are read without
// waiting).
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "area.h"
#include "fileid.h"
#include "memory.h"
#include "qellib.h"
#include "string.h"
#include "value.h"

namespace {

constexpr std::size_t control_size = 16;
constexpr int area_size = 64;
constexpr int msg_dontwait = 0x40;  // the host's flag, passed through unchanged

// Setting up the arguments cannot fail without memory running out, which this target never lets
// happen: a failure here is a fault of the harness.
void must(int rc)
{
    if (rc < 0)
        std::abort();
}

// The steering bytes, read in turn (zeros once they run out).
class control {
public:
    control(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    int byte()
    {
        const int b = pos_ < size_ ? data_[pos_] : 0;
        pos_ = (pos_ + 1) % control_size;
        return b;
    }
    // A signed 16-bit number: offsets and sizes inside, around and far outside the area.
    int number() { return static_cast<std::int16_t>(byte() | byte() << 8); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// An argument chain built value by value, released with the result at the end of each call.
class call {
public:
    ~call()
    {
        value_shrink_value(&args_);
        value_shrink_value(&result_);
    }
    call& integer(int n)
    {
        must(value_extend_value(slot()));
        must(value_set_integer(*slot_, n));
        return *this;
    }
    call& text(const char* s, int length)
    {
        must(value_extend_value(slot()));
        must(value_set_string(*slot_, s, length));
        return *this;
    }
    call& area(area_t a)
    {
        must(value_extend_value(slot()));
        must(value_set_area(*slot_, a));
        return *this;
    }
    // Runs the handler; its first INTEGER result, or -1 for an error, NULL or no result.
    int run(int (*handler)(value_t*, value_t))
    {
        value_shrink_value(&result_);
        integer_t n = -1;
        if (handler(&result_, args_) < 0 || value_get_integer(result_, &n) < 0)
            return -1;
        return n;
    }

private:
    value_t* slot()
    {
        slot_ = &args_;
        while (*slot_ != nullptr)
            slot_ = &(*slot_)->next;
        return slot_;
    }

    value_t args_ = nullptr;
    value_t result_ = nullptr;
    value_t* slot_ = nullptr;
};

// A new area of `size` bytes, held by a value of its own (released by the caller) so that the calls
// that take it as an argument do not release it.
area_t held_area(int size, value_t* holderp)
{
    area_t area = nullptr;
    must(area_alloc(&area, size));
    must(value_alloc(holderp));
    must(value_set_area(*holderp, area));
    return area;
}

// A pipe holding the payload, its write end closed: reads see the data, then the end of file.
int payload_pipe(const std::uint8_t* data, std::size_t size)
{
    int ends[2];
    if (pipe(ends) != 0)
        std::abort();
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    if (size > 0 && write(ends[1], data, size) < 0)
        std::abort();
    close(ends[1]);
    return ends[0];
}

void stream_reads(control& c, area_t area, const std::uint8_t* data, std::size_t size)
{
    const int fd = payload_pipe(data, size);
    const int id = call().integer(fd).run(function_fdopen);
    if (id <= 0)
        std::abort();
    for (int i = 0; i < 200 && call().integer(id).run(function_feof) == 0; ++i) {
        switch (c.byte() % 5) {
        case 0: call().integer(id).run(function_fgets); break;
        case 1: call().integer(id).run(function_fgetc); break;
        case 2: call().integer(id).area(area).integer(c.number()).integer(c.number()).run(function_fread); break;
        case 3: call().integer(id).area(area).integer(c.number()).run(function_fread); break;
        default: call().integer(id).integer(c.number()).integer(c.byte() % 4).run(function_fseek); break;
        }
    }
    call().integer(id).run(function_fclose);
}

void descriptor_reads(control& c, area_t area, const std::uint8_t* data, std::size_t size)
{
    const int fd = payload_pipe(data, size);
    for (int i = 0; i < 200; ++i) {
        const int offset = c.number();
        const int length = c.number();
        const int n = call().integer(fd).area(area).integer(offset).integer(length).run(function_read);
        if (n == 0)
            break;
    }
    call().integer(fd).run(function_close);
}

void datagram_reads(control& c, area_t area, const std::uint8_t* data, std::size_t size)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_DGRAM, 0, pair) != 0)
        std::abort();
    const int piece = 1 + c.byte();
    for (std::size_t at = 0; at < size; at += static_cast<std::size_t>(piece))
        send(pair[1], data + at, std::min(size - at, static_cast<std::size_t>(piece)), MSG_DONTWAIT);
    const int receiver = pair[0] | FILEID_SOCKET_BIT;
    value_t holder = nullptr;
    area_t from = held_area(c.byte() % 40, &holder);
    for (int i = 0; i < 200; ++i) {
        const int offset = c.number();
        const int length = c.number();
        call recv;
        recv.integer(receiver).area(area).integer(offset).integer(length).integer(msg_dontwait);
        const bool with_sender = c.byte() % 2 != 0;
        if (with_sender)
            recv.area(from);
        const int n = recv.run(with_sender ? function_recvfrom : function_recv);
        if (n < 0 && errno == EAGAIN)
            break;
    }
    value_free(holder);
    close(pair[0]);
    close(pair[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    control c(data, std::min(size, control_size));
    const std::uint8_t* payload = size > control_size ? data + control_size : data + size;
    const std::size_t payload_size = size > control_size ? size - control_size : 0;

    memory_init();
    value_init();
    if (string_init() < 0)
        std::abort();
    area_init();
    fileid_init();
    {
        value_t holder = nullptr;
        area_t area = held_area(area_size, &holder);

        stream_reads(c, area, payload, payload_size);
        descriptor_reads(c, area, payload, payload_size);
        datagram_reads(c, area, payload, payload_size);
        const auto text_size = static_cast<int>(std::min<std::size_t>(payload_size, 1000));
        const auto* text = reinterpret_cast<const char*>(payload);
        call().integer(2).text(text, text_size).integer(c.number()).run(function_sockaddr);
        value_free(holder);
    }
    fileid_done();
    value_done();
    string_done();
    if (fileid_check() < 0 || value_check() < 0 || string_check() < 0 || area_check() < 0 || memory_done() < 0 ||
        memory_check() < 0)
        std::abort();  // something the calls made was not released
    return 0;
}
