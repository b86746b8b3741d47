/*
 * Translates key and mouse-button codes to names and back, and builds the script functions
 * KEYNAME, KEYCODE and INKEY on those translations. One key table feeds two arrays made at compile
 * time: one indexed by code, for names, and one hashed by name, for codes. Nothing needs
 * initialising and nothing changes at run time, so the look-ups can be called in any order. The
 * script handlers walk their argument chain and add one result per usable argument; INKEY takes
 * its code from the text screen instead.
 */
#include "key.h"

#include <array>
#include <cstring>

#include "framebuf.h"
#include "function.h"
#include "value.h"

namespace {

struct key_row {
    int code;
    const char* name;
};

// Every named key; the names of printable keys are the character itself.
constexpr key_row key_table[] = {
    {8, "BACKSPACE"}, {9, "TAB"}, {10, "ENTER"}, {27, "ESC"}, {32, " "}, {33, "!"}, {34, "\""}, {35, "#"},
    {36, "$"}, {37, "%"}, {38, "&"}, {39, "'"}, {40, "("}, {41, ")"}, {42, "*"}, {43, "+"}, {44, ","},
    {45, "-"}, {46, "."}, {47, "/"}, {48, "0"}, {49, "1"}, {50, "2"}, {51, "3"}, {52, "4"}, {53, "5"},
    {54, "6"}, {55, "7"}, {56, "8"}, {57, "9"}, {58, ":"}, {59, ";"}, {60, "<"}, {61, "="}, {62, ">"},
    {63, "?"}, {64, "@"}, {91, "["}, {92, "\\"}, {93, "]"}, {94, "^"}, {95, "_"}, {96, "`"}, {97, "a"},
    {98, "b"}, {99, "c"}, {100, "d"}, {101, "e"}, {102, "f"}, {103, "g"}, {104, "h"}, {105, "i"}, {106, "j"},
    {107, "k"}, {108, "l"}, {109, "m"}, {110, "n"}, {111, "o"}, {112, "p"}, {113, "q"}, {114, "r"},
    {115, "s"}, {116, "t"}, {117, "u"}, {118, "v"}, {119, "w"}, {120, "x"}, {121, "y"}, {122, "z"},
    {128, "CAPSLOCK"}, {129, "F1"}, {130, "F2"}, {131, "F3"}, {132, "F4"}, {133, "F5"}, {134, "F6"},
    {135, "F7"}, {136, "F8"}, {137, "F9"}, {138, "F10"}, {139, "F11"}, {140, "F12"}, {141, "PRINTSCREEN"},
    {142, "SCROLLLOCK"}, {143, "PAUSE"}, {144, "INSERT"}, {145, "HOME"}, {146, "PAGEUP"}, {147, "DELETE"},
    {148, "END"}, {149, "PAGEDOWN"}, {150, "RIGHT"}, {151, "LEFT"}, {152, "DOWN"}, {153, "UP"}, {154, "F13"},
    {155, "F14"}, {156, "F15"}, {157, "LCTRL"}, {158, "LSHIFT"}, {159, "LALT"}, {160, "RCTRL"},
    {161, "RSHIFT"}, {162, "RALT"},
};
// A row added to or removed from the table must be matched by the count asserted here.
constexpr int key_table_num = static_cast<int>(sizeof key_table / sizeof key_table[0]);
static_assert(key_table_num == 104);

// Indexed by mouse code; entry 0 is null because code 0 means no button.
constexpr const char* mouse_names[MOUSE_CODE_NUM] = {nullptr, "RIGHT", "LEFT", "MIDDLE"};

// Name look-up hashes the first three bytes into 256 buckets of two slots.  Short names stand in
// fixed bytes for the missing ones, so that "", "a" and "ab" land in buckets of their own kind.
constexpr int bucket_num = 256;
constexpr int bucket_slots = 2;

// XOR of three bytes, so the result is 0..255. Worked through: "" gives 0 ^ 255 ^ 170 = 85, "a"
// gives 97 ^ 0 ^ 170 = 203, "ab" gives 97 ^ 98 ^ 0 = 3, and "F10" gives 70 ^ 49 ^ 48 = 71. Later
// bytes play no part, and no byte past the terminator is read.
constexpr int bucket_of(const char* name)
{
    unsigned b0 = 0;
    unsigned b1 = 255;
    unsigned b2 = 170;
    if (name[0] != '\0') {
        b0 = static_cast<unsigned char>(name[0]);
        b1 = 0;
        if (name[1] != '\0') {
            b1 = static_cast<unsigned char>(name[1]);
            b2 = name[2] != '\0' ? static_cast<unsigned char>(name[2]) : 0;
        }
    }
    return static_cast<int>((b0 ^ b1 ^ b2) % bucket_num);
}

// The table's names never need a third slot in a bucket.
constexpr bool buckets_fit()
{
    int count[bucket_num] = {};
    for (const key_row& row : key_table) {
        if (++count[bucket_of(row.name)] > bucket_slots)
            return false;
    }
    return true;
}
// make_buckets stores without a bounds check and relies on this; a new key name that overfills a
// bucket stops the build here.
static_assert(buckets_fit());

// The first num slots are filled; the rest stay zeroed, with a null name that must not reach
// strcmp.
struct bucket {
    int num;
    key_row slot[bucket_slots];
};

// Both look-up tables are built from the key table at compile time.
constexpr std::array<const char*, KEY_CODE_NUM> make_names_by_code()
{
    // Codes without a row keep the null pointer, for example 65 to 90, since letters are listed
    // only in lower case.
    std::array<const char*, KEY_CODE_NUM> names{};
    for (const key_row& row : key_table)
        names[row.code] = row.name;
    return names;
}

constexpr std::array<bucket, bucket_num> make_buckets()
{
    std::array<bucket, bucket_num> table{};
    for (const key_row& row : key_table) {
        bucket& b = table[bucket_of(row.name)];
        b.slot[b.num++] = row;
    }
    return table;
}

constexpr auto names_by_code = make_names_by_code();
constexpr auto buckets = make_buckets();

}  // namespace

const char* keyname_get(int code)
{
    // The range test must come before the indexing, as scripts can pass any integer through
    // KEYNAME.
    if (code <= KEY_CODE_NONE || code >= KEY_CODE_NUM)
        return nullptr;
    return names_by_code[code];
}

int keycode_get(const char* name)
{
    if (name == nullptr)
        return KEY_CODE_NONE;
    // Sharing a bucket proves nothing about equality, so the whole name is still compared; at most
    // two comparisons settle it.
    const bucket& b = buckets[bucket_of(name)];
    for (int i = 0; i < b.num; ++i) {
        if (std::strcmp(b.slot[i].name, name) == 0)
            return b.slot[i].code;
    }
    return KEY_CODE_NONE;
}

const char* mousename_get(int code)
{
    if (code <= MOUSE_CODE_NONE || code >= MOUSE_CODE_NUM)
        return nullptr;
    return mouse_names[code];
}

int mousecode_get(const char* name)
{
    if (name == nullptr)
        return MOUSE_CODE_NONE;
    // Starts at 1 to keep the null entry 0 away from strcmp.
    for (int code = MOUSE_CODE_RIGHT; code < MOUSE_CODE_NUM; ++code) {
        if (std::strcmp(mouse_names[code], name) == 0)
            return code;
    }
    return MOUSE_CODE_NONE;
}

int function_keyname(value_t* valuep, value_t args)
{
    result_chain result(valuep);
    for (value_t a = args; a != nullptr; a = a->next) {
        integer_t code = 0;
        QEL_TRY(value_get_integer(a, &code));
        const char* name = keyname_get(code);
        QEL_TRY(result.append_string(name != nullptr ? name : "", -1));
    }
    return result.finish();
}

int function_keycode(value_t* valuep, value_t args)
{
    result_chain result(valuep);
    for (value_t a = args; a != nullptr; a = a->next) {
        char* name = nullptr;
        // A non-string argument ends the call with an error, whereas a null string is skipped and
        // so shifts later results forward by one.
        QEL_TRY(value_get_string(a, &name, nullptr));
        if (name == nullptr)
            continue;
        QEL_TRY(result.append_integer(keycode_get(name)));
    }
    return result.finish();
}

int function_inkey(value_t* valuep, value_t)
{
    const int code = framebuf_getkey();
    result_chain result(valuep);
    // The cursor-pad keys that have no character of their own read as their names.
    if (code == KEY_CODE_PAGEUP || (code >= KEY_CODE_END && code <= KEY_CODE_UP)) {
        QEL_TRY(result.append_string(keyname_get(code), -1));
    } else {
        const char byte = static_cast<char>(code);
        // The byte has no terminator, so its length is passed explicitly; length 0 makes the empty
        // string when no key is waiting.
        QEL_TRY(result.append_string(&byte, code == KEY_CODE_NONE ? 0 : 1));
    }
    return result.finish();
}
