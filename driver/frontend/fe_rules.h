// The rules the semantic checks share with the table list and the select
// list (fe_check.h, fe_tablelist.h, fe_selectlist.h): the classes and the
// compatibility of engine types, the comparison rule, reserved names, and a
// message posted with its text.
#pragma once

#include <cstdint>

#include "driver/engine/tam/rcsem.h"

struct rcErrorQueue;

// Expression compatibility of two engine types.
bool rcSemTypesCompatible(int16_t a, int16_t b);
// The predicate rule: 0 when the two sides may be compared, else the message
// id. May turn a CHAR side compared with LONGVARCHAR into VARCHAR.
uint32_t rcSemCheckCompare(rcSemTypeInfo *left, rcSemTypeInfo *right, const char *op);
bool rcSemIsNumeric(int16_t type);

// Reserved device names ("con", "nul", "prn", "com1".."com4", "LPT1".."LPT3").
bool rcSemIsReservedName(const char *name);

// Posts msgId with the text of textId formatted with arg (null: the text as
// it stands). Answers -1.
int rcFePostText(rcErrorQueue *errors, uint32_t msgId, uint32_t textId, const char *arg);
