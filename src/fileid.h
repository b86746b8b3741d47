// File ids: the table of buffered streams that scripts name by small integers, and the file, descriptor
// and socket functions.  Ids run from 1 to 256 (slot index + 1); 0 is never issued and means the
// interpreter's current stream in the stream functions.  Descriptors are the host's own numbers; bit 30
// marks a socket.
#pragma once

#include <cstdio>

#include "qeltypes.h"

using fileid_id_t = int;

// The number of ids the table holds.
constexpr int FILEID_MAX = 256;
// The bit that marks a descriptor as a socket in the integers scripts hold.
constexpr integer_t FILEID_SOCKET_BIT = 0x40000000;

// Start-up hook, run by qel_init in the documented module order: empties the table; returns 0.
int fileid_init();
// Closes every stream still in the table (run by qel_done before the interpreter's state is freed).
int fileid_done();
// The leak check: MEMORY_NOT_EMPTY while any slot is occupied, else 0.
int fileid_check();

// Occupies the lowest empty slot with `fp` (which may be nullptr while a stream is being opened); the
// new id, or -1 when all slots are in use.  The table owns `fp` from then on.
fileid_id_t fileid_create(FILE* fp);
// The stream of an id from 1 to 256, nullptr for any other id or an empty slot.
FILE* fileid_get_fp(fileid_id_t id);
// Stores a stream in an occupied slot; -1 for an unknown id, else 0.
int fileid_set_fp(fileid_id_t id, FILE* fp);
// Closes the slot's stream, if any, and empties the slot; -1 for an unknown id, else 0.  A stream on
// one of the standard descriptors 0 to 2 leaves that descriptor open for the interpreter's own streams.
int fileid_destroy(fileid_id_t id);

// Name operations: refused with FORMULA_UNSUPPORTED_FUNCTION under the no-system switch; a missing
// path is FORMULA_LESS_PARAMETER, a null string VALUE_INVALID_TYPE; otherwise 0 or -1 as the host says.
[[nodiscard]] int function_rename(value_t* valuep, value_t args);
[[nodiscard]] int function_unlink(value_t* valuep, value_t args);
[[nodiscard]] int function_truncate(value_t* valuep, value_t args);
[[nodiscard]] int function_mkdir(value_t* valuep, value_t args);
[[nodiscard]] int function_rmdir(value_t* valuep, value_t args);
[[nodiscard]] int function_chdir(value_t* valuep, value_t args);

// Descriptor functions: bit 30 of a descriptor is cleared before use; host failures answer -1.
[[nodiscard]] int function_open(value_t* valuep, value_t args);   // refused under no-system
[[nodiscard]] int function_close(value_t* valuep, value_t args);  // a socket when bit 30 is set
[[nodiscard]] int function_read(value_t* valuep, value_t args);   // into an area; AREA_OUT_OF_RANGE
[[nodiscard]] int function_write(value_t* valuep, value_t args);  // from an area; AREA_OUT_OF_RANGE
[[nodiscard]] int function_lseek(value_t* valuep, value_t args);
[[nodiscard]] int function_ftruncate(value_t* valuep, value_t args);
[[nodiscard]] int function_isreadable(value_t* valuep, value_t args);  // the ready descriptors
[[nodiscard]] int function_iswritable(value_t* valuep, value_t args);

// Stream functions: an id of 0 or none means qel_stdin for reading and qel_stdout for writing.
[[nodiscard]] int function_fopen(value_t* valuep, value_t args);  // refused under no-system
[[nodiscard]] int function_fdopen(value_t* valuep, value_t args);
[[nodiscard]] int function_fclose(value_t* valuep, value_t args);
[[nodiscard]] int function_fileno(value_t* valuep, value_t args);
[[nodiscard]] int function_feof(value_t* valuep, value_t args);
[[nodiscard]] int function_ferror(value_t* valuep, value_t args);
[[nodiscard]] int function_fgetc(value_t* valuep, value_t args);
[[nodiscard]] int function_fputc(value_t* valuep, value_t args);
[[nodiscard]] int function_fgets(value_t* valuep, value_t args);
[[nodiscard]] int function_fputs(value_t* valuep, value_t args);
[[nodiscard]] int function_fprintf(value_t* valuep, value_t args);
[[nodiscard]] int function_fread(value_t* valuep, value_t args);
[[nodiscard]] int function_fwrite(value_t* valuep, value_t args);
[[nodiscard]] int function_fseek(value_t* valuep, value_t args);

// Socket functions: all but SOCKADDR are refused with FORMULA_UNSUPPORTED_FUNCTION under the
// no-system or no-network switch; a socket argument without bit 30 is VALUE_INVALID_TYPE.
[[nodiscard]] int function_sockaddr(value_t* valuep, value_t args);  // a 16-byte IPv4 address area
[[nodiscard]] int function_socket(value_t* valuep, value_t args);
[[nodiscard]] int function_bind(value_t* valuep, value_t args);  // with address reuse
[[nodiscard]] int function_listen(value_t* valuep, value_t args);
[[nodiscard]] int function_accept(value_t* valuep, value_t args);
[[nodiscard]] int function_connect(value_t* valuep, value_t args);
[[nodiscard]] int function_shutdown(value_t* valuep, value_t args);
[[nodiscard]] int function_recv(value_t* valuep, value_t args);
[[nodiscard]] int function_send(value_t* valuep, value_t args);
[[nodiscard]] int function_recvfrom(value_t* valuep, value_t args);
[[nodiscard]] int function_sendto(value_t* valuep, value_t args);
