/*
 * Keeps the program's labels as reference-counted records in a doubly linked list, newest first,
 * found by a linear search on the name. label_set finds or creates a record and adds a holder,
 * label_hold adds another, and label_del drops one. A record whose last holder goes moves to a
 * bounded pool for reuse, which label_done later frees.
 */
#include "label.h"

#include <cstring>

#include "memory.h"
#include "qellib.h"

namespace {

constexpr int label_pool_max = 256;

// Records in use hang on head through next and prev; pooled ones are chained through next alone.
label_t head = nullptr;
int label_num = 0;
label_t pool = nullptr;
int pool_num = 0;

}  // namespace

void label_init()
{
    head = nullptr;
    label_num = 0;
    pool = nullptr;
    pool_num = 0;
}

// Frees only the pool; labels still held stay listed, and label_check then reports them.
int label_done()
{
    while (pool != nullptr) {
        label_t l = pool;
        pool = l->next;
        --pool_num;
        QEL_TRY(memory_free(l));
    }
    return 0;
}

int label_check()
{
    return (label_num != 0 || head != nullptr || pool_num != 0) ? QEL_ERRCODE_LABEL_NOT_EMPTY : 0;
}

int label_alloc_num()
{
    return label_num;
}

int label_pool_num()
{
    return pool_num;
}

int label_get(const char* name, label_t* labelp)
{
    for (label_t l = head; l != nullptr; l = l->next) {
        if (std::strcmp(l->name, name) == 0) {
            *labelp = l;
            return 0;
        }
    }
    return QEL_ERRCODE_LABEL_NOT_FOUND;
}

int label_set(const char* name, spot_t spot, label_t* labelp)
{
    // A name of exactly 32 characters still fits, as the record has room for the terminator.
    if (std::strlen(name) > LABEL_NAME_MAX)
        return QEL_ERRCODE_LABEL_TOO_LONG;
    label_t l = nullptr;
    if (label_get(name, &l) < 0) {
        l = pool;
        if (l != nullptr) {
            pool = l->next;
            --pool_num;
        } else {
            l = static_cast<label_t>(memory_alloc(sizeof(label)));
            if (l == nullptr)
                return QEL_ERRCODE_LABEL_BUFFER_OVER;
        }
        *l = label{};
        std::strcpy(l->name, name);
        l->next = head;
        if (head != nullptr)
            head->prev = l;
        head = l;
        ++label_num;
        // Without a spot the record is created undefined, so a label can be named before the line
        // that defines it; a later call with a spot fills it in.
        if (spot != nullptr)
            l->spot = *spot;
    } else if (spot != nullptr) {
        // This return comes before the count is raised, so a refused caller holds nothing and must
        // not call label_del.
        if (l->spot.line != nullptr)
            return QEL_ERRCODE_LABEL_DUPLICATE;
        l->spot = *spot;
    }
    ++l->refcount;
    *labelp = l;
    return 0;
}

int label_clear(label_t label)
{
    // Holders and name are untouched, so label_set can define the label again.
    label->spot = {};
    return 0;
}

int label_clean(label_t)
{
    return 0;
}

void label_hold(label_t label)
{
    ++label->refcount;
}

int label_del(label_t label)
{
    if (label == nullptr)
        return 0;
    if (--label->refcount > 0)
        return 0;
    if (label->prev != nullptr)
        label->prev->next = label->next;
    else
        head = label->next;
    if (label->next != nullptr)
        label->next->prev = label->prev;
    --label_num;
    // Up to 256 released records are kept; beyond that they go back to the allocator.
    if (pool_num < label_pool_max) {
        label->next = pool;
        pool = label;
        ++pool_num;
    } else {
        QEL_TRY(memory_free(label));
    }
    return 0;
}

int label_dump(FILE* fp, label_t label)
{
    std::fputs("\n-- Label dump --\n", fp);
    // Given a label, the listing starts there and goes on to the older ones.
    for (label_t l = label != nullptr ? label : head; l != nullptr; l = l->next)
        std::fprintf(fp, ".%s\tRef:%d\n", l->name, l->refcount);
    std::fflush(fp);
    return 0;
}
