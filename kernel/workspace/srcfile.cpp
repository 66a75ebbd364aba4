// The source-file registry: a list of names sorted without regard to case,
// numbered in order of first registration.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "kernel/platform/platform.h"
#include "kernel/workspace/workspace.h"

// Keeps source-file names in a doubly linked list and translates between a name and its number.
// Registration walks the sorted list, returns the number of a match or links a new node at the
// place where the walk stopped. The list and the count are shared, so registration and both
// lookups hold the registry mutex while they use them.
struct srcfile_node {
    srcfile_node *next;
    srcfile_node *prev;
    char name[SRCFILE_NAME_MAX];
    int32_t number;
};

struct srcfile_registry {
    std::mutex mutex;
    int32_t count = 0;
    srcfile_node *first = nullptr;
};

namespace {

int fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// Compares a name with a node's stored name; the name is seen as the node
// would store it, cut to SRCFILE_NAME_MAX - 1 characters.
int compare_nocase(const char *name, const char *stored) {
    // The bound leaves out the last byte, so names that differ only beyond the stored length count
    // as equal.
    for (int i = 0; i < SRCFILE_NAME_MAX - 1; ++i) {
        const int a = fold(static_cast<unsigned char>(name[i]));
        const int b = fold(static_cast<unsigned char>(stored[i]));
        if (a != b)
            return a < b ? -1 : 1;
        if (a == 0)
            return 0;
    }
    return 0;
}

srcfile_node *make_node(const char *name, int32_t number) {
    auto *node = static_cast<srcfile_node *>(plat_calloc(1, sizeof(srcfile_node)));
    if (node == nullptr)
        return nullptr;
    // The node is zeroed and the copy stops one byte short, so a name that fills the field still
    // ends in a NUL.
    std::strncpy(node->name, name, SRCFILE_NAME_MAX - 1);
    node->number = number;
    return node;
}

}  // namespace

srcfile_registry *srcfile_registry_new() { return new (std::nothrow) srcfile_registry; }

// No other thread may be using the registry, since the mutex is destroyed with it and is not taken
// here.
void srcfile_registry_free(srcfile_registry *registry) {
    if (registry == nullptr)
        return;
    srcfile_node *node = registry->first;
    while (node != nullptr) {
        // The link is read before the node that holds it is freed.
        srcfile_node *next = node->next;
        plat_free(node);
        node = next;
    }
    delete registry;
}

int32_t srcfile_register(srcfile_registry *registry, const char *name) {
    std::lock_guard<std::mutex> lock(registry->mutex);
    srcfile_node *at = registry->first;
    srcfile_node *last = nullptr;
    // On exit, at is the first node that sorts after the name, or null at the end of the list,
    // where last is the tail. With a and c stored, b stops at c.
    for (; at != nullptr; last = at, at = at->next) {
        const int c = compare_nocase(name, at->name);
        if (c == 0)
            return at->number;
        if (c < 0)
            break;
    }
    srcfile_node *node = make_node(name, registry->count + 1);
    // Zero means no memory. The count has not moved yet, so the next registration gets the number
    // this one would have had.
    if (node == nullptr)
        return 0;
    if (at != nullptr) {  // before at
        node->next = at;
        node->prev = at->prev;
        if (at->prev != nullptr)
            at->prev->next = node;
        else
            registry->first = node;
        at->prev = node;
    } else if (last != nullptr) {  // at the end
        last->next = node;
        node->prev = last;
    } else {
        registry->first = node;
    }
    registry->count = node->number;
    return node->number;
}

int32_t srcfile_number(srcfile_registry *registry, const char *name) {
    if (registry == nullptr)
        return 0;
    std::lock_guard<std::mutex> lock(registry->mutex);
    for (srcfile_node *node = registry->first; node != nullptr; node = node->next)
        if (std::strcmp(name, node->name) == 0)
            return node->number;
    return 0;
}

int srcfile_name(srcfile_registry *registry, int32_t number, char buffer[SRCFILE_NAME_MAX]) {
    if (registry == nullptr)
        return 1;
    std::lock_guard<std::mutex> lock(registry->mutex);
    if (registry->first == nullptr)
        return 1;
    // Number 0 belongs to no node, as numbering starts at 1; it gives an empty name once at least
    // one file is registered.
    if (number == 0) {
        buffer[0] = '\0';
        return 0;
    }
    for (srcfile_node *node = registry->first; node != nullptr; node = node->next) {
        if (node->number == number) {
            // Copies the whole field, so the caller's buffer must hold SRCFILE_NAME_MAX bytes
            // however short the name is.
            std::memcpy(buffer, node->name, SRCFILE_NAME_MAX);
            return 0;
        }
    }
    return 1;
}
