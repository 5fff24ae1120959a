// The temporary table's record: storage types and slot sizes (see
// rctmpdef.h).
#include "driver/engine/temp/rctmpdef.h"

#include <sql.h>
#include <sqlext.h>

#include "driver/core/rcsqltype.h"
#include "driver/core/rccnv.h"

namespace {

// A slot is the 4-byte indicator followed by the value rounded up to a multiple of 4. For example,
// a value size of 38 gives 4 + 40 = 44 bytes.
uint32_t FixedSlot(uint32_t valueSize) { return RC_TMP_INDICATOR + ((valueSize + 3u) & ~3u); }

} // namespace

// Integer-like types widen to SQL_INTEGER and floating types to SQL_DOUBLE. Dates, times,
// timestamps and the two decimal forms keep their own type. Any other type answers 0.
int16_t rcTmpStorageType(int16_t sqlType)
{
    // Character and binary values are held as they come, at their length.
    if (rcSqlIsCharacterOrBinary(sqlType))
        return sqlType;
    switch (sqlType) {
    case SQL_BIT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_C_UTINYINT: return SQL_INTEGER;
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE: return SQL_DOUBLE;
    case SQL_DATE:
    case SQL_TIME:
    case SQL_TIMESTAMP:
    case RC_SQL_SCALED64:
    case RC_SQL_DECIMAL38: return sqlType;
    default: return 0;
    }
}

uint32_t rcTmpValueSize(int16_t storageType, int32_t length)
{
    // A length from -1 up to 255 gives length + 1, so 10 gives 11. Any other length, such as 300,
    // is capped at RC_TMP_MAX_VALUE.
    if (rcSqlIsCharacterOrBinary(storageType))
        return length >= -1 && length < int32_t(RC_TMP_MAX_VALUE) ? uint32_t(length + 1)
                                                                  : RC_TMP_MAX_VALUE;
    switch (storageType) {
    case SQL_DATE:
    case SQL_TIME: return sizeof(DATE_STRUCT);
    case SQL_TIMESTAMP: return sizeof(TIMESTAMP_STRUCT);
    case SQL_INTEGER: return 4;
    case SQL_DOUBLE:
    case RC_SQL_SCALED64: return 8;
    case RC_SQL_DECIMAL38: return 38;
    default: return 0;
    }
}

uint32_t rcTmpCompactSlot(int16_t storageType, uint32_t n)
{
    // Text takes one more byte before the padding. For n = 4, text needs 5 bytes, padded to 8, for
    // a 12-byte slot; binary stays at 8.
    return FixedSlot(rcSqlIsCharacter(storageType) ? n + 1 : n);
}
