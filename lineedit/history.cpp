/*
 * Keeps lines in a doubly linked list headed by the newest entry, with one cursor shared by the
 * browsing functions. Push and pop touch only the head, so a cursor on an older entry stays valid.
 * The editor relies on this: it moves the cursor first, then pushes the typed text and later pops
 * it.
 */
#include "history.h"

#include <cstdlib>
#include <cstring>

namespace {

// One entry: the two links, followed in the same malloc block by the
// NUL-terminated text.
struct history {
    history *next; // next older entry, nullptr for the oldest
    history *prev; // next newer entry, nullptr for the newest

    // The text begins right after the links, so freeing the entry frees it too.
    char *line() { return reinterpret_cast<char *>(this + 1); }
};

history *history_list = nullptr;    // newest entry, nullptr when empty
history *history_current = nullptr; // browsing cursor, nullptr when not browsing

} // namespace

int tarsel_history_push(const char *line)
{
    if (line == nullptr) {
        return -1;
    }
    const std::size_t len = std::strlen(line);
    // For "abc" this takes sizeof(history) + 4 bytes, counting the NUL.
    auto *entry = static_cast<history *>(std::malloc(sizeof(history) + len + 1));
    if (entry == nullptr) {
        return -1;
    }
    std::memcpy(entry->line(), line, len + 1);
    entry->next = history_list;
    entry->prev = nullptr;
    if (history_list != nullptr) {
        // Lets a cursor on the former newest entry step to the one just pushed.
        history_list->prev = entry;
    }
    history_list = entry;
    return 0;
}

int tarsel_history_pop()
{
    history *entry = history_list;
    if (entry == nullptr) {
        return -1;
    }
    // Otherwise the cursor would point into freed memory.
    if (history_current == entry) {
        history_current = nullptr;
    }
    history_list = entry->next;
    if (history_list != nullptr) {
        history_list->prev = nullptr;
    }
    std::free(entry);
    return 0;
}

int tarsel_history_clear_all()
{
    while (history_list != nullptr) {
        // Read before the free, as the link lies in the freed block.
        history *older = history_list->next;
        std::free(history_list);
        history_list = older;
    }
    history_current = nullptr;
    return 0;
}

int tarsel_history_current_init()
{
    history_current = nullptr;
    return 0;
}

int tarsel_history_current_next()
{
    if (history_current == nullptr) {
        // Stays null when the list is empty.
        history_current = history_list;
    } else if (history_current->next != nullptr) {
        history_current = history_current->next;
    }
    return 0;
}

int tarsel_history_current_prev()
{
    if (history_current == nullptr) {
        history_current = history_list;
    } else if (history_current->prev != nullptr) {
        history_current = history_current->prev;
    }
    return 0;
}

char *tarsel_history_get_current()
{
    return history_current != nullptr ? history_current->line() : nullptr;
}

int tarsel_history_is_current_start()
{
    if (history_current == nullptr) {
        return -1;
    }
    // With a single entry, this and the end test both give 1.
    return history_current->next == nullptr ? 1 : 0;
}

int tarsel_history_is_current_end()
{
    if (history_current == nullptr) {
        return -1;
    }
    return history_current->prev == nullptr ? 1 : 0;
}
