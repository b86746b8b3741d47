// The option reader: consumes options from an argument vector by a table of rows.
#pragma once

enum argument_type_t : int {
    ARGUMENT_TYPE_NONE = 0,  // ends the table
    ARGUMENT_TYPE_FUNCTION = 1,
    ARGUMENT_TYPE_FLAG_ON = 2,
    ARGUMENT_TYPE_FLAG_OFF = 3,
    ARGUMENT_TYPE_INTEGER = 4,
    ARGUMENT_TYPE_STRING = 5,
};

// A row: a name ending in ';' matches any argument beginning with the rest of the name, a name ending in
// '=' any argument beginning with the whole name; the text after the match is the attached value.
struct argument_t {
    const char* name;
    argument_type_t type;
    void* value;  // void (*)() for FUNCTION, int* for flags and INTEGER, char** for STRING
};

enum : unsigned {
    ARGUMENT_FLAG_SKIP_FIRST = 0x1,      // start at index 1
    ARGUMENT_FLAG_REPORT_UNKNOWN = 0x2,  // report and remove what is left from index 1 on
    ARGUMENT_FLAG_STOP_AT_OTHER = 0x4,   // stop at the first argument that is not an option
};

// Consumes the options in place (later arguments slide down, *argcp decreases); returns how many
// options it consumed.
int argument_read(int* argcp, char** argv, const argument_t* table, unsigned flags);
