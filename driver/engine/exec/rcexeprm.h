// Dynamic parameters of a statement: the engine's copy of each bound value,
// checked against the type the semantic checks gave its "?" marker and
// converted to that type once per execution.
//
// Interface and legal order (the ODBC layer drives it, one statement at a
// time under the statement's connection lock):
//   rcPrmSetExpected(stmt, root)         at preparation: the expected type
//                                        of every marker of the prepared tree
//   rcPrmNewExecution(stmt)              at each execution: no value of an
//                                        earlier one is left
//   for every bound parameter index:
//     rcPrmCheckData(stmt, index, c, t)  the binding's SQL type against the
//                                        expected one
//     rcPrmPutData(stmt, index, binding) converts the binding's value into the
//                                        descriptor (0, 1 cut, -1 posted)
//   data at execution (SQLParamData, SQLPutData), for each parameter whose
//   value comes at execution, before the row's rcPrmPutData calls:
//     rcExeNextDataParam(stmt, index, ...)  0: the descriptor takes the
//                                        value's pieces itself (the ODBC
//                                        layer then gives it no rcPrmPutData
//                                        for this row); 100: the ODBC layer
//                                        collects them
//     rcExePutParamData(stmt, index, ...)   each piece, appended
//     rcExeReturnZero(stmt)              when SQLParamData moves on
//   rcPrmValue (the planner's and the expression programs' `param` reader)
//                                        any number of times while the
//                                        statement runs: the converted value,
//                                        no work per row
//   rcPrmFreeValue(stmt, descriptor)     gives one value copy back
//   rcPrmFreeAll(stmt)                   frees them (the statement's drop
//                                        does too)
//
// The descriptors hang on rcStmt::params and keep their buffers from one
// execution to the next, so executing again (or the next row of a parameter
// array) converts into memory it already has. A buffer is a value buffer of
// the statement (rcvalpool.h): short values in its value pool, long ones in
// global memory.
#pragma once

#include <cstdint>
#include <vector>

#include "driver/engine/expr/rcexp.h"
#include "driver/engine/tam/rcsem.h"

struct rcStmt;
struct rcParseNode;

// Flags of a descriptor.
enum : uint8_t {
    RC_PRM_NO_VALUE = 0x1, // NULL (or, for data at execution, the value is complete)
    RC_PRM_PENDING = 0x2,  // the value arrives at execution, piece by piece
    RC_PRM_SUPPLIED = 0x4, // a piece (or NULL) of a value at execution came
};

// Type a marker has when nothing gave it one.
constexpr int16_t RC_PRM_UNTYPED = RC_SEM_UNTYPED;

// A flag of a marker's type (rcSemTypeInfo::flags), set by the semantic
// checks: the marker is an operand of a comparison (=, <>, <, <=, >, >=,
// BETWEEN, IN), not a value written into a column. A value of such a marker
// that its whole-number type does not hold (a fraction, or a number beyond
// the type's range) is kept as the double it is, so that the comparison
// sees the exact value, as it would see the same number written as a
// literal; a value written into a column is cut with 01004.
inline constexpr uint32_t RC_PRM_SEM_COMPARED = 0x800;

// What the ODBC layer hands over for one parameter at execution.
struct rcPrmBinding {
    int16_t cType = SQL_C_CHAR;
    int16_t sqlType = SQL_CHAR; // the binding's SQL type as an engine type
    int16_t scale = 0;
    uint16_t paramType = SQL_PARAM_INPUT;
    const void *value = nullptr; // null: no value
    int64_t length = 0;          // bytes of a character or binary value
    int64_t bufferLength = 0;    // the application's buffer size; <= 0 not given
    int64_t indicator = 0;       // the length/indicator's value; 0 when none
};

struct rcPrmDescriptor {
    uint16_t number = 0;                   // from 1
    int16_t expectedType = RC_PRM_UNTYPED; // engine type the statement expects
    uint16_t expectedPrecision = 0;
    int16_t expectedScale = 0;
    uint32_t expectedLength = 0; // bytes a value of the expected type holds
    bool compared = false;       // the marker's type has RC_PRM_SEM_COMPARED
    int16_t cType = 0;
    int16_t sqlType = 0;
    int16_t scale = 0;
    int64_t indicator = 0;
    uint8_t flags = 0;
    rcExpValue value;       // the converted value of this execution
    char *buffer = nullptr; // its bytes for character and binary values:
    size_t bufferSize = 0;  // a value buffer of the statement, this long
};

struct rcPrmStore {
    rcStmt *owner = nullptr; // whose value pool holds the buffers
    std::vector<rcPrmDescriptor> list;
    uint16_t count = 0; // markers of the prepared statement
};

// The descriptor at index (from 0), made with the ones before it when
// missing. 0, or -1 with 5136 posted.
int16_t rcPrmDescriptorAt(rcStmt *stmt, uint16_t index, rcPrmDescriptor **out);

// Reads the expected type of every marker of the tree (root and the nodes
// after it, a parameter type list excepted) and the marker count. 0, or -1.
int16_t rcPrmSetExpected(rcStmt *stmt, const rcParseNode *root, uint16_t count);
// Forgets the values of the last execution (every descriptor without a
// value); the expected types stay.
void rcPrmNewExecution(rcStmt *stmt);

// Checks the binding's SQL type (an engine type) against what the statement
// expects of parameter index: 0, or -1 with 11423 posted.
int16_t rcPrmCheckData(rcStmt *stmt, uint16_t index, int16_t cType, int16_t sqlType);

// Takes the binding's value for parameter index: checks it, converts it to
// the expected type and keeps the result. 0, 1 (a value was cut, 01004
// posted), or -1 after posting.
int16_t rcPrmPutData(rcStmt *stmt, uint16_t index, const rcPrmBinding &binding);

// Data at execution through the engine. The descriptor of an INSERT's
// parameter takes the pieces of its value itself when the binding is a long
// pair (SQL_LONGVARCHAR with SQL_C_CHAR, SQL_LONGVARBINARY with
// SQL_C_BINARY) and its marker expects that type (a text or picture column):
// the parameter's own stated length does not limit the value, the column's
// does. insert tells that the statement is an INSERT. 0 when the descriptor
// now waits for pieces, 100 when the caller keeps them (the descriptor
// waits for none).
int16_t rcExeNextDataParam(rcStmt *stmt, uint16_t index, bool insert, int16_t cType,
                           int16_t sqlType);
// Appends a piece (length bytes; SQL_NTS: up to a NUL; SQL_NULL_DATA: the
// whole value is NULL) to the value of parameter index, taken by
// rcExeNextDataParam. 0, or -1 after posting: 5144 when the descriptor
// waits for no piece or already holds NULL (or NULL after data), 5166 when
// a text grows beyond what its column holds, 5165 beyond 2,000,000,000
// bytes, 5136 without memory. A refused piece leaves the value as it was.
int16_t rcExePutParamData(rcStmt *stmt, uint16_t index, const void *data, int64_t length);
// The engine's step when SQLParamData moves on from a parameter whose pieces
// the engine took: nothing is left to do. 0.
int16_t rcExeReturnZero(rcStmt *stmt);

// The `param` reader of rcPlnStmt and rcExpEnv: ctx is the rcStmt; number
// from 0. 0, or -1 after posting (a marker without a value: 07001).
int16_t rcPrmValue(void *ctx, uint32_t number, rcExpValue *out);

// The type check alone: expected engine type e against given type g.
bool rcPrmTypesMatch(int16_t expected, int16_t given);

// Gives the descriptor's value copy back to the statement's value pool; the
// descriptor holds no value afterwards.
void rcPrmFreeValue(rcStmt *stmt, rcPrmDescriptor *d);
// Frees every descriptor and the store (the statement's drop does too).
void rcPrmFreeAll(rcStmt *stmt);
