// The unit sets and the functions that build units, on the interpreter thread.
#include <cstring>

#include "audio_impl.h"
#include "memory.h"
#include "qellib.h"

// Shared with the renderer by the rules of audio_impl.h.
aunitset aunitsets[AUNITSET_NUM];
// Taken around each change to a set's list or to a unit already linked in one; lookups on the
// interpreter thread go without it. A std::mutex cannot be locked twice by one thread, and addout
// and set_clear take it themselves, so do not call them while holding it.
std::mutex unit_lock;

namespace {

// The index that -1 stands for. audio_unitset stores only checked values here, so it is a valid
// set number at all times.
int aunitset_default = 0;
aunit* aunit_pool = nullptr;  // the interpreter's alone: units come back to it only while nothing plays

bool set_valid(int index)
{
    return index >= 0 && index < AUNITSET_NUM;
}

// The set an argument names: -1 is the default set; nullptr outside 0..63.
aunitset* set_of(int index)
{
    index = audio_set_index(index);
    return index >= 0 ? &aunitsets[index] : nullptr;
}

aunit* unit_find(aunitset* set, int index)
{
    for (aunit* u = set->aunits; u != nullptr; u = u->next)
        if (u->index == index)
            return u;
    return nullptr;
}

// Returns every unit of a set to the pool.  No playback may be running.
void set_clear(aunitset* set)
{
    std::lock_guard guard(unit_lock);
    while (aunit* u = set->aunits) {
        set->aunits = u->next;
        u->next = aunit_pool;
        aunit_pool = u;
    }
    // Numbering starts over, so the next unit built in this set gets index 1 again.
    set->num = 0;
}

// --- Unit operations --------------------------------------------------------------------------------

// The set of a unit function's last argument, after cleaning up finished playbacks.
aunitset* unit_set(integer_t index)
{
    (void)audiodata_list_clean();
    return set_of(index);
}

// Appends one output to a unit. A positive output must be the index of a unit in the same set, 0
// records a null target, and a negative one adds nothing yet succeeds. The slot check comes first,
// so a full unit fails even with a negative output.
int addout(int index, int output, int amp, aunitset* set)
{
    aunit* u = unit_find(set, index);
    if (u == nullptr || u->outnum >= AUNIT_OUT_NUM)
        return -1;
    if (output < 0)
        return 0;
    aunit* target = nullptr;
    if (output > 0 && (target = unit_find(set, output)) == nullptr)
        return -1;
    // The slot is filled and counted under one lock, so a reader that holds it never finds outnum
    // covering an unset slot.
    std::lock_guard guard(unit_lock);
    u->outs[u->outnum].amp = amp;
    u->outs[u->outnum].aunit = target;
    ++u->outnum;
    return 0;
}

// Copies the points below the source's count and zeroes the rest.
template <typename Points>
void points_copy(Points& to, const Points& from, int num)
{
    // Source and target may be the same object: num is passed by value, and the points below it
    // are assigned to themselves.
    for (int i = 0; i < AUNIT_POINT_NUM; ++i)
        to.points[i] = i < num ? from.points[i] : decltype(from.points[i]){};
    to.num = num;
}

}  // namespace

int audio_unitset(int index)
{
    (void)audiodata_list_clean();
    // Here -1 means set 0, whereas audio_set_index reads it as the current default, so
    // audio_unitset(-1) undoes an earlier choice.
    if (index == -1)
        index = 0;
    if (!set_valid(index))
        return -1;
    aunitset_default = index;
    return 0;
}

int audio_addout(int index, int output, int amp, int /*flags*/, int set_index)
{
    aunitset* set = unit_set(set_index);
    return set != nullptr ? addout(index, output, amp, set) : -1;
}

// Builds a unit, links it at the head of its set and gives it its first output. Returns the index,
// counted from 1 in each set: three calls on an empty set return 1, 2 and 3 and leave the list as
// 3, 2, 1.
int audio_unit(int output, int amp, int flags, int set_index)
{
    aunitset* set = unit_set(set_index);
    if (set == nullptr)
        return -1;
    aunit* u = aunit_pool;
    if (u != nullptr)
        aunit_pool = u->next;
    else
        u = static_cast<aunit*>(memory_alloc(sizeof(aunit)));
    if (u == nullptr)
        return -1;
    *u = aunit{};
    // No list holds the unit yet, so its fields are filled in without the lock.
    u->flags = flags;
    u->osc.type = static_cast<integer_t>(A_ZERO);
    u->osc.mod = static_cast<integer_t>(A_NULL);
    // The order of the tests settles combined flags: A_ENVCLEAR beats both fades and leaves the
    // envelope as the reset above made it, and A_ENVFDOUT beats A_ENVFDIN.
    if ((flags & A_ENVCLEAR) != 0) {
    } else if ((flags & A_ENVFDOUT) != 0) {
        u->envelope.points[0] = {0, UNITY, 0};
        u->envelope.points[1] = {UNITY, 0, 0};
        u->envelope.num = 2;
    } else if ((flags & A_ENVFDIN) != 0) {
        u->envelope.points[0] = {0, 0, 0};
        u->envelope.points[1] = {UNITY, UNITY, 0};
        u->envelope.num = 2;
    }
    {
        // The block releases the lock before addout takes it. The unit has to be linked first,
        // because addout finds it by its index.
        std::lock_guard guard(unit_lock);
        u->index = ++set->num;
        u->next = set->aunits;
        set->aunits = u;
    }
    if (addout(u->index, output, amp, set) < 0) {
        // The index stays used: the next unit is numbered one higher.
        std::lock_guard guard(unit_lock);
        // Nothing was linked since, so the unit is still the head and unlinking it needs no
        // search.
        set->aunits = u->next;
        u->next = aunit_pool;
        aunit_pool = u;
        return -1;
    }
    return u->index;
}

int audio_osc(int index, int amp, int freq, int phase, int type, int mod, int flags, int set_index)
{
    aunitset* set = unit_set(set_index);
    aunit* u = set != nullptr ? unit_find(set, index) : nullptr;
    if (u == nullptr)
        return -1;
    aunit* source = nullptr;
    // For the A_EXTIN kind the parameter bits of type hold the index of a source unit in the same
    // set. An index that matches no unit stores a null source, and the call still succeeds.
    const bool extin = (static_cast<std::uint32_t>(type) & KIND_MASK) == A_EXTIN;
    if (extin)
        source = unit_find(set, static_cast<integer_t>(static_cast<std::uint32_t>(type) & PARAM_MASK));
    std::lock_guard guard(unit_lock);
    u->osc.amp = amp;
    u->osc.freq = freq;
    u->osc.phase = phase;
    u->osc.type = type;
    u->osc.mod = mod;
    u->osc.flags = flags;
    if (extin)
        u->in.aunit = source;
    return 0;
}

int audio_envpoint(int index, int n, int step, int amp, int flags, int set_index)
{
    aunitset* set = unit_set(set_index);
    aunit* u = set != nullptr ? unit_find(set, index) : nullptr;
    if (u == nullptr)
        return -1;
    std::lock_guard guard(unit_lock);
    // Clearing comes before n is resolved, so A_ENVCLEAR with a negative n writes point 0. It also
    // stands when n is then refused as too large.
    if ((flags & A_ENVCLEAR) != 0) {
        u->envelope.num = 0;
        std::memset(u->envelope.points, 0, sizeof u->envelope.points);
    }
    // A negative n appends after the last counted point.
    if (n < 0)
        n = u->envelope.num;
    if (n >= AUNIT_POINT_NUM)
        return -1;
    u->envelope.points[n] = {step, amp, flags};
    // The count only grows: with 2 points, writing n = 5 makes it 6, and points 2 to 4 count with
    // whatever the array holds.
    if (n + 1 > u->envelope.num)
        u->envelope.num = n + 1;
    return 0;
}

int audio_filpoint(int index, int type, int n, int amp, int flags, int set_index)
{
    aunitset* set = unit_set(set_index);
    aunit* u = set != nullptr ? unit_find(set, index) : nullptr;
    if (u == nullptr || (type != 0 && type != 1))
        return -1;
    std::lock_guard guard(unit_lock);
    aunit_filter& f = type == 0 ? u->filter.forward : u->filter.backward;
    // Resets just the chosen direction; the other keeps its points.
    if ((flags & A_FILCLEAR) != 0)
        f = aunit_filter{};
    if (n < 0)
        n = f.num;
    if (n >= AUNIT_POINT_NUM)
        return -1;
    f.points[n] = {amp, flags};
    if (n + 1 > f.num)
        f.num = n + 1;
    return 0;
}

int audio_envcopy(int index, int source, int /*flags*/, int set_index)
{
    aunitset* set = unit_set(set_index);
    aunit* u = set != nullptr ? unit_find(set, index) : nullptr;
    aunit* from = set != nullptr ? unit_find(set, source) : nullptr;
    if (u == nullptr || from == nullptr)
        return -1;
    std::lock_guard guard(unit_lock);
    points_copy(u->envelope, from->envelope, from->envelope.num);
    return 0;
}

int audio_filcopy(int index, int source, int /*flags*/, int set_index)
{
    aunitset* set = unit_set(set_index);
    aunit* u = set != nullptr ? unit_find(set, index) : nullptr;
    aunit* from = set != nullptr ? unit_find(set, source) : nullptr;
    if (u == nullptr || from == nullptr)
        return -1;
    // Both directions change under one lock, so a reader holding it never sees one new and one
    // old.
    std::lock_guard guard(unit_lock);
    points_copy(u->filter.forward, from->filter.forward, from->filter.forward.num);
    points_copy(u->filter.backward, from->filter.backward, from->filter.backward.num);
    return 0;
}

// --- Within the module ------------------------------------------------------------------------------

int audio_set_index(int index)
{
    if (index == -1)
        index = aunitset_default;
    return set_valid(index) ? index : -1;
}

// The index goes straight into the array, so it must already be resolved, as by audio_set_index.
void audio_set_clear(int index)
{
    set_clear(&aunitsets[index]);
}

// Frees the pooled units only. Units still linked in a set are not reached, so the sets have to be
// cleared first; audio_units_check reports any that remain.
void audio_units_done()
{
    aunitset_default = 0;
    while (aunit* u = aunit_pool) {
        aunit_pool = u->next;
        memory_free(u);
    }
}

int audio_units_check()
{
    for (const aunitset& set : aunitsets)
        if (set.aunits != nullptr)
            return QEL_ERRCODE_MEMORY_NOT_EMPTY;
    return 0;
}
