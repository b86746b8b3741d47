// The synthesizer's built-in functions, over the operations of audio.h.  The unit and play functions
// read their arguments over defaults and never fail; AOPEN and ACLOSE read theirs strictly.
#include "audio.h"
#include "function.h"
#include "qellib.h"
#include "value.h"

namespace {

// Reads up to `num` INTEGER arguments over the defaults in `values`; an argument of another type keeps
// its default.
void read_integers(value_t args, integer_t* values, int num)
{
    // A mistyped argument still uses up its place, so later ones do not shift: with defaults {0,
    // 1024, 0, -1}, the arguments "x", 512 give {0, 512, 0, -1}. Arguments beyond `num` are
    // ignored.
    for (int i = 0; i < num && args != nullptr; ++i, args = args->next) {
        if (value_get_type(args) == VALUE_TYPE_INTEGER)
            (void)value_get_integer(args, &values[i]);
    }
}

// Puts the operation's return code into the result as an ordinary integer, so a -1 from the audio
// layer reaches the caller as a value and not as an error of the function.
[[nodiscard]] int answer(value_t* valuep, integer_t n)
{
    result_chain result(valuep);
    QEL_TRY(result.append_integer(n));
    return result.finish();
}

}  // namespace

int function_astop(value_t* valuep, value_t)
{
    (void)audio_stop();
    return answer(valuep, 0);
}

int function_aclear(value_t* valuep, value_t args)
{
    // A negative index makes audio_clear reset every unit set. Either way it first stops the
    // playbacks and drops the saved notes, but an index of AUNITSET_NUM or more returns -1 before
    // anything is touched.
    integer_t a[1] = {-1};
    read_integers(args, a, 1);
    return answer(valuep, audio_clear(a[0]));
}

int function_asound(value_t* valuep, value_t args)
{
    // Zero or less selects the default rate of 44100; a rate above AUDIO_SAMPLEFREQ_MAX gives -1
    // and leaves the current one in force.
    integer_t a[1] = {0};
    read_integers(args, a, 1);
    return answer(valuep, audio_setsamplefreq(a[0]));
}

int function_asndstat(value_t* valuep, value_t)
{
    return answer(valuep, audio_getsamplefreq());
}

int function_aplaynum(value_t* valuep, value_t)
{
    // Counting also releases the playbacks that have finished, so the answer covers just those
    // still running.
    return answer(valuep, audio_playnum());
}

int function_await(value_t* valuep, value_t)
{
    (void)audio_wait();
    // The answer is 0 whether the music ran out or an interrupt or the time limit cut it off.
    return answer(valuep, 0);
}

int function_aunitset(value_t* valuep, value_t args)
{
    integer_t a[1] = {-1};
    read_integers(args, a, 1);
    return answer(valuep, audio_unitset(a[0]));
}

int function_aunit(value_t* valuep, value_t args)
{
    integer_t a[4] = {0, 1024, 0, -1};
    read_integers(args, a, 4);
    return answer(valuep, audio_unit(a[0], a[1], a[2], a[3]));
}

int function_aosc(value_t* valuep, value_t args)
{
    // Trailing arguments may be left out: 2, 512 passes 2, 512, 1024, 0, 0, 0, 0, -1.
    integer_t a[8] = {1, 1024, 1024, 0, 0, 0, 0, -1};
    read_integers(args, a, 8);
    return answer(valuep, audio_osc(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]));
}

int function_aaddout(value_t* valuep, value_t args)
{
    integer_t a[5] = {1, 0, 1024, 0, -1};
    read_integers(args, a, 5);
    return answer(valuep, audio_addout(a[0], a[1], a[2], a[3], a[4]));
}

int function_aenvpoint(value_t* valuep, value_t args)
{
    integer_t a[6] = {1, -1, 0, 1024, 0, -1};
    read_integers(args, a, 6);
    return answer(valuep, audio_envpoint(a[0], a[1], a[2], a[3], a[4], a[5]));
}

int function_aenvcopy(value_t* valuep, value_t args)
{
    integer_t a[4] = {1, 1, 0, -1};
    read_integers(args, a, 4);
    return answer(valuep, audio_envcopy(a[0], a[1], a[2], a[3]));
}

int function_afilpoint(value_t* valuep, value_t args)
{
    integer_t a[6] = {1, 0, -1, 1024, 0, -1};
    read_integers(args, a, 6);
    return answer(valuep, audio_filpoint(a[0], a[1], a[2], a[3], a[4], a[5]));
}

int function_afilcopy(value_t* valuep, value_t args)
{
    integer_t a[4] = {1, 1, 0, -1};
    read_integers(args, a, 4);
    return answer(valuep, audio_filcopy(a[0], a[1], a[2], a[3]));
}

int function_aplay(value_t* valuep, value_t args)
{
    const char* mml = nullptr;
    int length = 0;
    integer_t a[2] = {0, -1};
    const char* filename = nullptr;
    value_t arg = args;
    if (arg != nullptr) {
        char* s = nullptr;
        if (value_get_type(arg) == VALUE_TYPE_STRING && value_get_string(arg, &s, &length) == 0 && s != nullptr)
            mml = s;
        // The first place is passed over even when it held no string, so the flags are always read
        // from the second.
        arg = arg->next;
    }
    read_integers(arg, a, 2);
    // read_integers advances its own copy of the pointer, so the two integer places are skipped
    // again here to reach the file name.
    for (int i = 0; i < 2 && arg != nullptr; ++i)
        arg = arg->next;
    if (arg != nullptr && value_get_type(arg) == VALUE_TYPE_STRING) {
        char* s = nullptr;
        if (value_get_string(arg, &s, nullptr) == 0)
            filename = s;
    }
    // Only rendering to a file is refused here, and before audio_play runs, so a refused call
    // leaves current playbacks and saved notes alone.
    if (filename != nullptr && qel_is_nosystem())
        return QEL_ERRCODE_FORMULA_UNSUPPORTED_FUNCTION;
    // A null `mml` skips parsing and plays the notes saved earlier. A parse error gives -1, but
    // the notes read before it stay saved.
    return answer(valuep, audio_play(mml, mml != nullptr ? length : 0, a[0], a[1], filename));
}

int function_aopen(value_t* valuep, value_t args)
{
    if (qel_is_nosystem())
        return QEL_ERRCODE_FORMULA_UNSUPPORTED_FUNCTION;
    if (args == nullptr)
        return QEL_ERRCODE_FORMULA_LESS_PARAMETER;
    char* filename = nullptr;
    QEL_TRY(value_get_string(args, &filename, nullptr));
    if (filename == nullptr)
        return QEL_ERRCODE_VALUE_INVALID_TYPE;
    integer_t flags = 0;
    if (value_t arg = args->next; arg != nullptr && value_get_type(arg) == VALUE_TYPE_INTEGER)
        QEL_TRY(value_get_integer(arg, &flags));

    integer_t length = 0;
    // On failure the index is -1 and the length 0, both returned as values. The length is in
    // milliseconds: 22050 samples at 44100 give 500.
    const integer_t index = audio_open(filename, &length, flags);
    result_chain result(valuep);
    QEL_TRY(result.append_integer(index));
    QEL_TRY(result.append_integer(length));
    return result.finish();
}

int function_aclose(value_t* valuep, value_t args)
{
    if (args == nullptr)
        return QEL_ERRCODE_FORMULA_LESS_PARAMETER;
    integer_t index = 0;
    QEL_TRY(value_get_integer(args, &index));
    // Playbacks are stopped before the index is looked up, so even an unknown index, answered with
    // -1, silences the music.
    return answer(valuep, audio_close(index));
}
