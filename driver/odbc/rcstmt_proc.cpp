// Execution of a prepared procedure call (see rcstmt_proc.h).
#include "driver/odbc/rcstmt_proc.h"

#include <cstring>

#include "driver/core/rcerror.h"
#include "driver/core/rcmsgid.h"
#include "driver/engine/exec/rcexeprm.h"
#include "driver/engine/exec/rcexeproc.h"
#include "driver/odbc/rcstmt_handle.h"

namespace {

// Returns the binding of a parameter, or null when the statement has no parameters or the number
// is past the last binding; the number indexes the bindings directly, so the first binding is
// number 0.
const rcParamBinding *Binding(const rcStmtHandle *s, uint32_t number)
{
    if (s->params == nullptr || number >= s->params->bindings.size())
        return nullptr;
    return &s->params->bindings[number];
}

// Gives the procedure the direction the application bound for a parameter; a parameter with no
// binding counts as input.
int16_t Use(void *ctx, uint32_t number)
{
    const rcParamBinding *b = Binding(static_cast<rcStmtHandle *>(ctx), number);
    return b != nullptr ? static_cast<int16_t>(b->paramType) : int16_t{SQL_PARAM_INPUT};
}

// Gives the procedure an input parameter's value as the engine's parameter store holds it.
int16_t Value(void *ctx, uint32_t number, rcExpValue *out)
{
    return rcPrmValue(static_cast<rcStmtHandle *>(ctx)->engine, number, out);
}

// The SQL type whose C form is the C type's; 0 for a C type an output
// parameter does not take.
int16_t SqlTypeOfC(int16_t cType)
{
    // Only these C types can take an output value; any other makes the output fail with -1 in
    // Output.
    switch (cType) {
    case SQL_C_CHAR: return SQL_CHAR;
    case SQL_C_LONG:
    case SQL_C_SLONG: return SQL_INTEGER;
    case SQL_C_SHORT:
    case SQL_C_SSHORT: return SQL_SMALLINT;
    case SQL_C_DOUBLE: return SQL_DOUBLE;
    case SQL_C_FLOAT: return SQL_REAL;
    default: return 0;
    }
}

// Writes an output value into the application's parameter: 0, 1 cut, -1.
int16_t Output(void *ctx, uint32_t number, const rcExpValue &value)
{
    auto *s = static_cast<rcStmtHandle *>(ctx);
    const rcParamBinding *b = Binding(s, number);
    if (b == nullptr || b->appValue == nullptr)
        return -1;
    if (value.isNull) {
        if (b->indicator == nullptr)
            return -1;
        *b->indicator = SQL_NULL_DATA;
        return 0;
    }
    int16_t type = SqlTypeOfC(b->cType);
    if (type == 0)
        return -1;
    rcExpEnv env;
    rcExpEnvInit(&env);
    env.errors = &s->errors;
    bool text = type == SQL_CHAR;
    // Text: the whole value first, then what the buffer holds with its NUL.
    char whole[65536];
    int32_t length = 0;
    // A non-text value is converted straight into the application's buffer, with room for a
    // double, the widest C form SqlTypeOfC maps; text first goes to the local buffer so the full
    // length is known before cutting.
    int16_t rc = text
                     ? rcExpConvertValue(&env, value, SQL_CHAR, whole, sizeof whole - 1, &length, 0)
                     : rcExpConvertValue(&env, value, type, b->appValue,
                                         static_cast<int32_t>(sizeof(double)), &length, 0);
    rcExpEnvFree(&env);
    if (rc < 0)
        return -1;
    int16_t result = 0;
    if (text) {
        // Example: bufferLength 5 and a value of 8 characters give room 4, so 4 characters and a
        // NUL are written, the result is 1 and the indicator gets 8; with bufferLength 0 nothing
        // is written and the result is 1 for any non-empty value.
        int64_t room = b->bufferLength > 0 ? b->bufferLength - 1 : 0;
        int64_t copied = length < room ? length : room;
        if (b->bufferLength > 0) {
            std::memcpy(b->appValue, whole, static_cast<size_t>(copied));
            static_cast<char *>(b->appValue)[copied] = '\0';
        }
        result = copied < length ? 1 : 0;
    }
    if (b->indicator != nullptr)
        *b->indicator = length;
    return result;
}

} // namespace

// Without a prepared call the execution is out of sequence; otherwise the procedure runs with the
// callbacks above, each given this handle as its context.
int16_t rcStmtExecuteCall(rcStmtHandle *s)
{
    if (s->prep.call == nullptr)
        return static_cast<int16_t>(rcErrRaise(&s->errors, RC_MSG_FUNCTION_SEQUENCE_ERROR));
    rcPrcParamIo io;
    io.value = &Value;
    io.use = &Use;
    io.output = &Output;
    io.ctx = s;
    return rcPrcExecute(s->prep.call.get(), io, &s->errors);
}
