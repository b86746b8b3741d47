/*
 * Keeps the stored program as a linked list and edits it by position: line_set turns numbers into
 * places with resolve, then unlinks, allocates and links records around them. The list, its counts
 * and a pool of spare records are file-wide state; edits go through unlink_line and link_after,
 * which keep head, tail and list_num in step. Records come from line_alloc and go back through
 * line_free, which expects them to be unlinked already. At shutdown line_clear must run before
 * line_done, because it fills the pool that line_done empties.
 */
#include "line.h"

#include <cstring>

#include "command.h"
#include "memory.h"
#include "position.h"
#include "qel.h"
#include "qellib.h"

namespace {

constexpr int line_pool_max = 1024;

line_t head = nullptr;
line_t tail = nullptr;
int list_num = 0;
// Records handed out by line_alloc and not yet freed, linked or not; list_num counts just the
// linked ones.
int line_num = 0;
line_t pool = nullptr;
int pool_num = 0;

// A place after which something happens: a line, or the head position (nullptr) in front of line 1.
using place_t = line_t;

line_t after(place_t place)
{
    return place != nullptr ? place->next : head;
}

// The line at position `n` (1 is the first) of a list of list_num lines, walked from the nearer end:
// loading a program appends line after line, and a walk from the head each time made loading
// quadratic in its length.
line_t nth_line(long n)
{
    if (n < 1 || n > list_num)
        return nullptr;
    if (n - 1 <= list_num - n) {
        line_t l = head;
        for (long i = 1; i < n; ++i)
            l = l->next;
        return l;
    }
    line_t l = tail;
    for (long i = list_num; i > n; --i)
        l = l->prev;
    return l;
}

// Resolves a number to a place, by the rule shared by every edit.  The number is wide: one below the
// smallest int still counts from the end.
place_t resolve(long n)
{
    if (head == nullptr)
        return nullptr;
    if (n > 0) {
        if (n - 1 <= 0)
            return nullptr;
        // Past the end, the place is the last line.
        return n - 1 >= list_num ? tail : nth_line(n - 1);
    }
    line_t l = tail;
    for (long i = 0; i < -n; ++i) {
        l = l->prev;
        if (l == nullptr)
            return nullptr;
    }
    return l;
}

void unlink_line(line_t l)
{
    if (l->prev != nullptr)
        l->prev->next = l->next;
    else
        head = l->next;
    if (l->next != nullptr)
        l->next->prev = l->prev;
    else
        tail = l->prev;
    // line_is_exist takes a null prev on a record other than head to mean that it is not in the
    // program.
    l->next = nullptr;
    l->prev = nullptr;
    --list_num;
}

void link_after(place_t place, line_t l)
{
    line_t successor = after(place);
    l->next = successor;
    if (successor != nullptr)
        successor->prev = l;
    else
        tail = l;
    l->prev = place;
    if (place != nullptr)
        place->next = l;
    else
        head = l;
    ++list_num;
}

int new_line(const char* text, line_t* linep)
{
    QEL_TRY(line_alloc(linep));
    std::strcpy((*linep)->buffer, text);
    return 0;
}

}  // namespace

void line_init()
{
    head = nullptr;
    tail = nullptr;
    list_num = 0;
    line_num = 0;
    pool = nullptr;
    pool_num = 0;
}

int line_done()
{
    while (pool != nullptr) {
        line_t l = pool;
        pool = l->next;
        --pool_num;
        QEL_TRY(memory_free(l));
    }
    return 0;
}

int line_check()
{
    return (line_num != 0 || list_num != 0 || head != nullptr || pool_num != 0) ? QEL_ERRCODE_LINE_NOT_EMPTY : 0;
}

int line_alloc_num()
{
    return line_num;
}

int line_pool_num()
{
    return pool_num;
}

int line_list_num()
{
    return list_num;
}

int line_alloc(line_t* linep)
{
    line_t l = pool;
    if (l != nullptr) {
        pool = l->next;
        --pool_num;
    } else {
        l = static_cast<line_t>(memory_alloc(sizeof(line)));
        if (l == nullptr)
            return QEL_ERRCODE_LINE_BUFFER_OVER;
    }
    // A pooled record still holds its old text and pool link, and memory_alloc returns
    // uninitialised bytes.
    std::memset(l, 0, sizeof(line));
    ++line_num;
    *linep = l;
    return 0;
}

int line_free(line_t line)
{
    if (line == nullptr)
        return 0;
    // A failure here is reported only at the end, so the record is still recycled and the counts
    // stay right.
    const int rc = command_free(line->commands);
    line->commands = nullptr;
    // Both calls come before the record enters the pool, since the next line_alloc may hand out
    // the same address for another line.
    qel_clear_line(line);
    position_forget_line(line);
    --line_num;
    if (pool_num < line_pool_max) {
        line->next = pool;
        pool = line;
        ++pool_num;
    } else {
        memory_free(line);
    }
    return rc;
}

int line_clear()
{
    while (head != nullptr) {
        line_t l = head;
        unlink_line(l);
        QEL_TRY(line_free(l));
    }
    return 0;
}

int line_clean()
{
    for (line_t l = head; l != nullptr; l = l->next)
        QEL_TRY(command_clean(l->commands));
    return 0;
}

line_t line_head()
{
    return head;
}

line_t line_tail()
{
    return tail;
}

int line_is_exist(line_t line)
{
    return line != nullptr && (line->prev != nullptr || line == head) ? 1 : 0;
}

int line_get(int number, line_t* linep)
{
    *linep = nth_line(number);
    return 0;
}

int line_number(line_t line)
{
    int n = 1;
    for (line_t l = head; l != nullptr; l = l->next, ++n)
        if (l == line)
            return n;
    return 0;
}

int line_set(int number, int number2, const char* buffer, line_t* linep, int save, int move)
{
    if (buffer == nullptr)
        buffer = "";
    *linep = nullptr;
    // Exactly 256 characters still fit beside the NUL; this check is what bounds the strcpy in
    // new_line.
    if (std::strlen(buffer) > LINE_MAX_LENGTH)
        return QEL_ERRCODE_LINE_TOO_LONG;
    const bool empty = buffer[0] == '\0';
    place_t destination = nullptr;
    if (move)
        destination = resolve(number2);
    if (!save) {
        if (empty)
            return 0;
        // The record stays outside the list, so line_clear will not find it and the caller has to
        // release it with line_free.
        return new_line(buffer, linep);
    }
    const bool plain_insertion = !move && !empty;
    long place = number;
    if (place <= 0 && !plain_insertion)
        --place;
    place_t anchor = resolve(place);
    line_t target = after(anchor);

    if (!move) {
        if (empty) {
            if (target != nullptr) {
                unlink_line(target);
                return line_free(target);
            }
            return 0;
        }
        line_t l = nullptr;
        QEL_TRY(new_line(buffer, &l));
        link_after(anchor, l);
        *linep = l;
        return 0;
    }
    if (target != nullptr) {
        if (destination == target)
            destination = anchor;
        unlink_line(target);
        if (empty) {
            link_after(destination, target);
            return 0;
        }
        QEL_TRY(line_free(target));
        line_t l = nullptr;
        QEL_TRY(new_line(buffer, &l));
        link_after(destination, l);
        *linep = l;
        return 0;
    }
    if (empty)
        return 0;
    line_t l = nullptr;
    QEL_TRY(new_line(buffer, &l));
    link_after(destination, l);
    *linep = l;
    return 0;
}

int line_print(FILE* fp, int start_number, int end_number)
{
    int n = 1;
    for (line_t l = head; l != nullptr; l = l->next, ++n) {
        // A negative bound leaves that side open, so -1 and -1 print the whole program.
        if ((start_number < 0 || n >= start_number) && (end_number < 0 || n <= end_number))
            std::fprintf(fp, "%d%s\n", n, l->buffer);
    }
    std::fflush(fp);
    return 0;
}

int line_dump(FILE* fp, line_t line)
{
    std::fputs("\n-- Line dump --\n", fp);
    for (line_t l = line != nullptr ? line : head; l != nullptr; l = l->next) {
        const char* text = l->buffer;
        while (*text == ' ' || *text == '\t')
            ++text;
        std::fprintf(fp, "%s\n", text);
        command_dump(fp, l->commands);
    }
    std::fflush(fp);
    return 0;
}
