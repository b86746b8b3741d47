#include "memory.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

#include "qellib.h"

namespace {

constexpr std::uint32_t memory_magic = 0xDEADBEEF;

// Header in front of every block.  Its size is a multiple of 16 so that the caller's bytes keep the
// alignment of the system allocator.
struct alignas(16) memory {
    memory* next;
    memory* prev;
    long size;
    std::uint32_t magic;
    memory_tag_t tag;
};
static_assert(sizeof(memory) % 16 == 0);

// Live blocks, one list per tag, newest first: the collector walks the values and arrays without
// passing the strings, lines and formula elements of a large program.
memory* heads[MEMORY_TAG_NUM] = {};
int block_num = 0;

// Small blocks (the records of values, strings, elements, lines and the like) are carved from arenas
// of 1 MiB and recycled through a free list per size class: the system allocator's own bookkeeping
// would cost more than the interpreter's work for them.  Larger blocks come from the system
// allocator.  Sanitizer builds use the system allocator for everything, so that it sees every block.
#ifndef QEL_PLAIN_MALLOC
constexpr std::size_t class_step = 16;
constexpr std::size_t class_count = 32;  // blocks of up to 512 bytes, header included
constexpr std::size_t arena_size = std::size_t{4} << 20;
constexpr std::size_t huge_page = std::size_t{2} << 20;

struct free_block {
    free_block* next;
};

struct alignas(16) arena {
    arena* next;
    std::size_t size;
};

free_block* free_lists[class_count] = {};
arena* arenas = nullptr;
char* arena_cursor = nullptr;
char* arena_end = nullptr;

// The first arena is small and of ordinary pages: most runs need no more, and a huge page costs its
// 2 MiB of zeroing at the first touch, which an empty script would pay at start-up.
constexpr std::size_t first_arena_size = std::size_t{256} << 10;

// Later arenas have pages of their own, aligned to 2 MiB and offered to the kernel as huge pages: a
// program that fills millions of records touches them page by page, and 4 KiB pages would fault a
// thousand times as often.
void* new_arena(std::size_t* sizep)
{
    if (arenas == nullptr) {
        *sizep = first_arena_size;
        return std::malloc(first_arena_size);
    }
    *sizep = arena_size;
    void* p = mmap(nullptr, arena_size + huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    // Trim to an aligned window of arena_size bytes.
    auto start = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t aligned = (start + huge_page - 1) & ~(huge_page - 1);
    if (aligned > start)
        munmap(p, aligned - start);
    const std::uintptr_t end = start + arena_size + huge_page;
    if (end > aligned + arena_size)
        munmap(reinterpret_cast<void*>(aligned + arena_size), end - (aligned + arena_size));
    madvise(reinterpret_cast<void*>(aligned), arena_size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void* raw_alloc(std::size_t total)
{
    if (total > class_step * class_count) {
        void* p = std::malloc(total);
        // A large block (the handles of a big array) is offered as huge pages too, from its first
        // 2 MiB boundary on.
        if (p != nullptr && total >= 2 * huge_page) {
            const auto start = (reinterpret_cast<std::uintptr_t>(p) + huge_page - 1) & ~(huge_page - 1);
            const auto end = (reinterpret_cast<std::uintptr_t>(p) + total) & ~(huge_page - 1);
            if (end > start)
                madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
        }
        return p;
    }
    const std::size_t cls = (total - 1) / class_step;
    if (free_block* b = free_lists[cls]; b != nullptr) {
        free_lists[cls] = b->next;
        return b;
    }
    const std::size_t rounded = (cls + 1) * class_step;
    if (arena_cursor == nullptr || arena_cursor + rounded > arena_end) {
        std::size_t size = 0;
        auto* a = static_cast<arena*>(new_arena(&size));
        if (a == nullptr)
            return nullptr;
        a->next = arenas;
        a->size = size;
        arenas = a;
        arena_cursor = reinterpret_cast<char*>(a + 1);
        arena_end = reinterpret_cast<char*>(a) + size;
    }
    void* p = arena_cursor;
    arena_cursor += rounded;
    return p;
}

void raw_free(void* p, std::size_t total)
{
    if (total > class_step * class_count) {
        std::free(p);
        return;
    }
    auto* b = static_cast<free_block*>(p);
    b->next = free_lists[(total - 1) / class_step];
    free_lists[(total - 1) / class_step] = b;
}

void raw_release_all()
{
    while (arenas != nullptr) {
        arena* a = arenas;
        arenas = a->next;
        if (a->size == first_arena_size)
            std::free(a);
        else
            munmap(a, a->size);
    }
    for (free_block*& list : free_lists)
        list = nullptr;
    arena_cursor = nullptr;
    arena_end = nullptr;
}
#else
void* raw_alloc(std::size_t total)
{
    return std::malloc(total);
}

void raw_free(void* p, std::size_t)
{
    std::free(p);
}

void raw_release_all() {}
#endif
long alloc_count = 0;
long fail_at = 0;  // 0: never fail on purpose
long bytes_limit = 0;

// The ceiling when QEL_MEMORY_LIMIT does not set one: half of the physical memory, so that a script
// asking for more than the machine holds fails with an error before the kernel ends the process.
long physical_share()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    return (pages > 0 && page_size > 0) ? pages / 2 * page_size : 0;
}

// QEL_MEMORY_LIMIT: 0 for no ceiling.
long limit_from_environment()
{
    const long limit = memory_size_from_environment("QEL_MEMORY_LIMIT");
    return limit >= 0 ? limit : physical_share();
}

}  // namespace

long memory_live_bytes = 0;

long memory_watch_bytes = 0;

void memory_watch_set(long bytes)
{
    memory_watch_bytes = bytes;
    if (memory_watch_reached())
        qel_attention_raise();
}

long memory_size_from_environment(const char* name)
{
    const char* s = std::getenv(name);
    if (s == nullptr || *s == '\0')
        return -1;
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(s, &end, 10);
    if (end == s || n < 0 || errno != 0)
        return -1;
    int shift = 0;
    switch (*end) {
    case '\0': break;
    case 'k': case 'K': shift = 10; ++end; break;
    case 'm': case 'M': shift = 20; ++end; break;
    case 'g': case 'G': shift = 30; ++end; break;
    default: return -1;
    }
    if (*end != '\0' || n > (LLONG_MAX >> shift))
        return -1;
    return static_cast<long>(n << shift);
}

namespace {

bool any_live()
{
    for (memory* h : heads)
        if (h != nullptr)
            return true;
    return false;
}

}  // namespace

void memory_init()
{
    for (memory*& h : heads)
        h = nullptr;
    block_num = 0;
    alloc_count = 0;
    fail_at = 0;
    memory_live_bytes = 0;
    bytes_limit = limit_from_environment();
    if (const char* s = std::getenv("QEL_FAIL_ALLOC"); s != nullptr)
        fail_at = std::strtol(s, nullptr, 10);
}

int memory_done()
{
    // In the failure-injection test mode, say when the chosen allocation was never reached, so that the
    // test knows it has tried every allocation of the run.
    if (fail_at > 0 && alloc_count < fail_at)
        std::fprintf(stderr, "qel: allocation %ld not reached (%ld made)\n", fail_at, alloc_count);
    // Only blocks a module forgot can still be live here; the leak check that follows counts them.
    if (!any_live())
        raw_release_all();
    return 0;
}

int memory_check()
{
    return any_live() ? QEL_ERRCODE_MEMORY_NOT_EMPTY : 0;
}

void* memory_alloc(long size)
{
    return memory_alloc_tagged(size, MEMORY_TAG_NONE);
}

void* memory_alloc_tagged(long size, memory_tag_t tag)
{
    ++alloc_count;
    // The ceiling counts headers too: for the small records that make up most of a big structure
    // they are a large part of what the machine holds.
    const long total = static_cast<long>(sizeof(memory)) + size;
    if (size < 0 || alloc_count == fail_at || (bytes_limit > 0 && memory_live_bytes + total > bytes_limit))
        return nullptr;
    auto* m = static_cast<memory*>(raw_alloc(static_cast<std::size_t>(total)));
    if (m == nullptr)
        return nullptr;
    memory*& head = heads[tag];
    m->next = head;
    m->prev = nullptr;
    m->magic = memory_magic;
    m->size = size;
    m->tag = tag;
    if (head != nullptr)
        head->prev = m;
    head = m;
    ++block_num;
    memory_live_bytes += total;
    if (memory_watch_reached())
        qel_attention_raise();
    return m + 1;
}

int memory_free(void* p)
{
    if (p == nullptr)
        return 0;
    memory* m = static_cast<memory*>(p) - 1;
    if (m->magic != memory_magic)
        return QEL_ERRCODE_MEMORY_INVALID_TYPE;
    if (m->prev != nullptr)
        m->prev->next = m->next;
    else
        heads[m->tag] = m->next;
    if (m->next != nullptr)
        m->next->prev = m->prev;
    const std::size_t total = sizeof(memory) + static_cast<std::size_t>(m->size);
    memory_live_bytes -= static_cast<long>(total);
    std::memset(m, 0, sizeof(memory));
    --block_num;
    raw_free(m, total);
    return 0;
}

int memory_alloc_num()
{
    return block_num;
}

long memory_alloc_count()
{
    return alloc_count;
}

void memory_limit_set(long limit)
{
    bytes_limit = limit;
}

long memory_limit()
{
    return bytes_limit;
}

void* memory_first(memory_tag_t tag)
{
    memory* m = heads[tag];
    return m != nullptr ? m + 1 : nullptr;
}

void* memory_next(void* p)
{
    memory* m = (static_cast<memory*>(p) - 1)->next;
    return m != nullptr ? m + 1 : nullptr;
}
