/*
 * Converts single values between the server's forms and the client's C buffers, both ways.
 * DrmValueToC reads a QXValue, while DrmFieldBytesToC reads the same kinds straight from record
 * bytes. Text and picture values go through CopyLong, which can resume from an optional
 * DRM_RETINFO so that a long value is handed out over several calls. DrmValueFromC fills a QXValue
 * from client bytes and chooses a server type first when none is set; for long text and pictures
 * it allocates a handle, which DrmFreeValue releases. Alpha and text are converted between code
 * pages in place, with DrmTextMacToPC outbound and DrmTextPCToMac inbound.
 */
#include <algorithm>
#include <cstring>

#include "driver/Sources/drm.h"
#include "driver/Sources/drm_qx.h"
#include "driver/Sources/drm_text.h"
#include "driver/Sources/drm_trace.h"
#include "driver/Sources/drm_values.h"
#include "platform/byteorder.h"

namespace {

// alpha[0] holds the character count and the characters follow it, so no more than the array size
// less one can be read.
constexpr uint32_t kAlphaMaxRead = sizeof(QXValue::alpha) - 1;
// Longer text is refused by DrmValueFromC. This matches the 16-bit length prefix that
// DrmFieldBytesToC reads in front of text.
constexpr uint32_t kTextMaxLength = 0xFFFF;

int16_t GetShort(const void *src) { return static_cast<int16_t>(PlatGetHost16(src)); }
void PutShort(void *dest, int16_t v) { PlatPutHost16(dest, static_cast<uint16_t>(v)); }

// Copies what is left of a long value after the bytes already delivered.
int32_t CopyLong(const uint8_t *bytes, uint32_t available, uint8_t *dest, uint32_t size,
                 uint32_t *outLength, DRM_RETINFO *state)
{
    // A delivered count past the end is clamped, so it yields 0 bytes. For example, with available
    // 10, delivered 6 and size 3, skip is 6, rest 4 and n 3, so delivered becomes 9 and a
    // truncation warning is returned; the next call copies the last byte and returns 0.
    uint32_t skip = state ? std::min(state->delivered, available) : 0;
    uint32_t rest = available - skip;
    uint32_t n = std::min(rest, size);
    if (n > 0)
        std::memcpy(dest, bytes + skip, n);
    *outLength = n;
    if (state) {
        // The whole length is recorded, not just this chunk.
        state->size = available;
        state->delivered = skip + n;
    }
    // The result is a warning, not an error, and only when bytes remain after this call.
    return n < rest ? kDrmWarnTruncated : 0;
}

void TraceLong(uint8_t type, uint32_t available, uint32_t size)
{
    // Checked without the lock so the three formatted lines cost nothing while tracing is off.
    if (!DrmTraceActive())
        return;
    // Any type that is not text is labelled as a picture.
    DrmTraceParamf("Value type -> %s\n", type == QX_TYPE_TEXT ? "(text)" : "(picture)");
    DrmTraceParamf("Field length -> %u\n", available);
    DrmTraceParamf("Buffer size -> %u\n", size);
}

int32_t ReadLong(const QXValue *value, uint8_t *dest, uint32_t size, uint32_t *outLength,
                 DRM_RETINFO *state)
{
    DrmServerApi &api = DrmQxApi();
    uint32_t available = 0;
    // available is the smaller of the recorded length and the handle's real size; a negative
    // handle size counts as 0.
    if (value->data && value->length > 0)
        available =
            std::min<uint32_t>(static_cast<uint32_t>(value->length),
                               static_cast<uint32_t>(std::max(0, api.SizeOfHandle(value->data))));
    TraceLong(value->type, available, size);
    uint32_t skip = state ? std::min(state->delivered, available) : 0;
    // When nothing would be copied, the handle is never locked. CopyLong then only sets the
    // lengths and state, since it skips memcpy for 0 bytes.
    if (std::min(available - skip, size) == 0)
        return CopyLong(nullptr, available, dest, size, outLength, state);
    const auto *bytes = static_cast<const uint8_t *>(api.LockHandle(value->data));
    // A failed lock leaves the state untouched.
    if (!bytes)
        return kDrmErrNoMemory;
    int32_t result = CopyLong(bytes, available, dest, size, outLength, state);
    api.UnlockHandle(value->data);
    return result;
}

// Ends a copy of got bytes: text is turned to the client's code page in place
// and the length reported.
inline int32_t FinishCopy(bool text, uint8_t *dest, uint32_t got, uint32_t codePage,
                          uint32_t *outLength, int32_t result)
{
    // Text is converted in place per chunk, and the converted count replaces got. A truncation
    // warning in result survives unless the conversion fails.
    if (text) {
        uint32_t converted = 0;
        int32_t status = DrmTextMacToPC(got, dest, codePage, &converted, dest);
        if (status != 0)
            return status;
        got = converted;
    }
    if (outLength)
        *outLength = got;
    return result;
}

} // namespace

// Each fixed-size type refuses a short buffer before writing anything. The third parameter is not
// used.
int32_t DrmValueToC(const QXValue *value, uint32_t codePage, uint32_t, void *destination,
                    uint32_t size, uint32_t *outLength, DRM_RETINFO *state)
{
    auto *dest = static_cast<uint8_t *>(destination);
    uint32_t got = 0;
    int32_t result = 0;
    switch (value->type) {
    case QX_TYPE_ALPHA: {
        // For example, with alpha[0] = 5 and size 5, five bytes go out with no terminator; with
        // size 6 a 0 is added at dest[5].
        uint32_t n = std::min<uint32_t>(value->alpha[0], kAlphaMaxRead);
        if (size < n)
            return kDrmErrBufferTooSmall;
        std::memcpy(dest, value->alpha + 1, n);
        if (size > n)
            dest[n] = 0;
        got = n;
        break;
    }
    case QX_TYPE_REAL:
        if (size < 8)
            return kDrmErrBufferTooSmall;
        std::memcpy(dest, &value->real, 8);
        got = 8;
        break;
    case QX_TYPE_DATE:
        if (size < 6)
            return kDrmErrBufferTooSmall;
        // The three date numbers go out in reverse order, date[2] first. DrmValueFromC reverses
        // them back.
        PutShort(dest, value->date[2]);
        PutShort(dest + 2, value->date[1]);
        PutShort(dest + 4, value->date[0]);
        got = 6;
        break;
    case QX_TYPE_BOOLEAN:
        if (size < 1)
            return kDrmErrBufferTooSmall;
        dest[0] = value->shortValue != 0 ? 1 : 0;
        got = 1;
        break;
    case QX_TYPE_INTEGER:
        if (size < 2)
            return kDrmErrBufferTooSmall;
        PutShort(dest, value->shortValue);
        got = 2;
        break;
    case QX_TYPE_LONGINT:
        if (size < 4)
            return kDrmErrBufferTooSmall;
        std::memcpy(dest, &value->longValue, 4);
        got = 4;
        break;
    case QX_TYPE_TIME: {
        if (size < 6)
            return kDrmErrBufferTooSmall;
        // The seconds count is split into hours, minutes and seconds: 3725 becomes 1, 2 and 5.
        uint32_t s = static_cast<uint32_t>(value->longValue);
        PutShort(dest, static_cast<int16_t>(s / 3600));
        PutShort(dest + 2, static_cast<int16_t>((s / 60) % 60));
        PutShort(dest + 4, static_cast<int16_t>(s % 60));
        got = 6;
        break;
    }
    case QX_TYPE_TEXT:
    case QX_TYPE_PICTURE:
        result = ReadLong(value, dest, size, &got, state);
        // Only negative results stop here. A truncation warning goes on so the chunk is still
        // converted and its length reported.
        if (result < 0)
            return result;
        break;
    case 7:
    // These types deliver 0 bytes and succeed.
    case QX_TYPE_BLOB: got = 0; break;
    // Any other type answers -1 and writes nothing.
    default: return -1;
    }
    // Only alpha and text are converted to the client's code page.
    return FinishCopy(value->type == QX_TYPE_ALPHA || value->type == QX_TYPE_TEXT, dest, got,
                      codePage, outLength, result);
}

// Like ReadLong, but for bytes already in memory, so no handle is locked.
int32_t DrmLongBytesToC(uint8_t type, const uint8_t *bytes, uint32_t available, uint32_t codePage,
                        void *destination, uint32_t size, uint32_t *outLength, DRM_RETINFO *state)
{
    auto *dest = static_cast<uint8_t *>(destination);
    TraceLong(type, available, size);
    uint32_t got = 0;
    int32_t result = CopyLong(bytes, available, dest, size, &got, state);
    return FinishCopy(type == QX_TYPE_TEXT, dest, got, codePage, outLength, result);
}

// Unlike DrmValueToC, this answers kDrmWarnNull for an empty alpha, a zero-length text or picture,
// or an all-zero date.
int32_t DrmFieldBytesToC(uint8_t type, const uint8_t *p, uint32_t codePage, void *destination,
                         uint32_t size, uint32_t *outLength, DRM_RETINFO *state)
{
    // What DrmIsNullValue and DrmValueToC give for the value the window
    // array holds at p, read where it lies: no value slot, no handle.
    auto *dest = static_cast<uint8_t *>(destination);
    uint32_t got = 0;
    switch (type) {
    case QX_TYPE_ALPHA: {
        uint32_t n = std::min<uint32_t>(p[0], kAlphaMaxRead);
        if (n == 0)
            return kDrmWarnNull;
        if (size < n)
            return kDrmErrBufferTooSmall;
        if (size > n)
            dest[n] = 0;
        // Alpha is converted directly from the field into dest, not copied first.
        int32_t status = DrmTextMacToPC(n, p + 1, codePage, &got, dest);
        if (status != 0)
            return status;
        break;
    }
    case QX_TYPE_REAL:
        if (size < 8)
            return kDrmErrBufferTooSmall;
        std::memcpy(dest, p, 8);
        got = 8;
        break;
    case QX_TYPE_TEXT:
    case QX_TYPE_PICTURE: {
        // The text length is a 16-bit prefix and the picture length is 32-bit; the data follows
        // the prefix. For example, text with prefix 3 reads 3 bytes from p+2.
        uint32_t n = type == QX_TYPE_TEXT ? PlatGetHost16(p) : PlatGetHost32(p);
        if (n == 0)
            return kDrmWarnNull;
        return DrmLongBytesToC(type, p + (type == QX_TYPE_TEXT ? 2 : 4), n, codePage, dest, size,
                               outLength, state);
    }
    case QX_TYPE_DATE: {
        if (PlatGetHost16(p) == 0 && PlatGetHost16(p + 2) == 0 && PlatGetHost16(p + 4) == 0)
            return kDrmWarnNull;
        if (size < 6)
            return kDrmErrBufferTooSmall;
        // The three numbers go out in the opposite order.
        PutShort(dest, GetShort(p + 4));
        PutShort(dest + 2, GetShort(p + 2));
        PutShort(dest + 4, GetShort(p));
        got = 6;
        break;
    }
    case QX_TYPE_BOOLEAN:
        if (size < 1)
            return kDrmErrBufferTooSmall;
        // A boolean is stored as a short; any nonzero value becomes 1.
        dest[0] = GetShort(p) != 0 ? 1 : 0;
        got = 1;
        break;
    case QX_TYPE_INTEGER:
        if (size < 2)
            return kDrmErrBufferTooSmall;
        std::memcpy(dest, p, 2); // host order on both sides
        got = 2;
        break;
    case QX_TYPE_LONGINT:
        if (size < 4)
            return kDrmErrBufferTooSmall;
        std::memcpy(dest, p, 4);
        got = 4;
        break;
    case QX_TYPE_TIME: {
        if (size < 6)
            return kDrmErrBufferTooSmall;
        // Time is a 32-bit seconds count in host order, split as in DrmValueToC.
        uint32_t s = PlatGetHost32(p);
        PutShort(dest, static_cast<int16_t>(s / 3600));
        PutShort(dest + 2, static_cast<int16_t>((s / 60) % 60));
        PutShort(dest + 4, static_cast<int16_t>(s % 60));
        got = 6;
        break;
    }
    case 7:
    case QX_TYPE_BLOB: break; // long values without data: nothing to deliver
    default: return -1;
    }
    if (outLength)
        *outLength = got;
    return 0;
}

// Only handle-holding types are freed. data is cleared, so a second call does nothing.
void DrmFreeValue(QXValue *value)
{
    if ((value->type == QX_TYPE_TEXT || value->type == QX_TYPE_PICTURE ||
         value->type == QX_TYPE_BLOB) &&
        value->data) {
        DrmQxApi().FreeHandle(value->data);
        value->data = nullptr;
    }
}

int32_t DrmValueFromC(uint32_t codePage, uint32_t typeId, const void *source, uint32_t length,
                      QXValue *value)
{
    // A type above 254 means none has been chosen yet; DrmDefaultServerType picks one from the
    // client type.
    if (value->type > 254) {
        int32_t type = DrmDefaultServerType(typeId);
        if (type < 0)
            return -1;
        value->type = static_cast<uint8_t>(type);
    }
    const auto *src = static_cast<const uint8_t *>(source);
    // need(n) asks for at least n bytes and a non-null source, except that 0 bytes need no source.
    auto need = [&](uint32_t n) { return length >= n && (n == 0 || src); };
    const uint8_t server = value->type;
    // Only the client/server pairs listed below are accepted; any other pair answers -1.
    auto pair = [&](uint32_t t, uint8_t s) { return typeId == t && server == s; };

    if (pair(kDrmTypeBit, QX_TYPE_BOOLEAN)) {
        if (!need(1))
            return kDrmErrBufferTooSmall;
        value->shortValue = src[0] != 0 ? 1 : 0;
    } else if (pair(kDrmTypeUByte, QX_TYPE_INTEGER)) {
        if (!need(1))
            return kDrmErrBufferTooSmall;
        // The unsigned byte is widened, so its range is 0 to 255.
        value->shortValue = src[0];
    } else if (pair(kDrmTypeShort, QX_TYPE_INTEGER)) {
        if (!need(2))
            return kDrmErrBufferTooSmall;
        value->shortValue = GetShort(src);
    } else if (pair(kDrmTypeLong, QX_TYPE_LONGINT)) {
        if (!need(4))
            return kDrmErrBufferTooSmall;
        std::memcpy(&value->longValue, src, 4);
    } else if (pair(kDrmTypeDouble, QX_TYPE_REAL)) {
        if (!need(8))
            return kDrmErrBufferTooSmall;
        std::memcpy(&value->real, src, 8);
    } else if (pair(kDrmTypeDateTime, QX_TYPE_DATE) || pair(kDrmTypeDate, QX_TYPE_DATE)) {
        if (!need(6))
            return kDrmErrBufferTooSmall;
        // Mirrors DrmValueToC: the first incoming number goes to date[2].
        value->date[0] = GetShort(src + 4);
        value->date[1] = GetShort(src + 2);
        value->date[2] = GetShort(src);
    } else if (pair(kDrmTypeTime, QX_TYPE_TIME)) {
        if (!need(6))
            return kDrmErrBufferTooSmall;
        // The total is wrapped into 0..86399. For example, 25:00:00 gives 90000, stored as 3600,
        // and -1 second is stored as 86399.
        int32_t seconds = (GetShort(src) * 60 + GetShort(src + 2)) * 60 + GetShort(src + 4);
        value->longValue = ((seconds % 86400) + 86400) % 86400;
    } else if (server == QX_TYPE_ALPHA && (typeId == kDrmTypeText || typeId == kDrmTypeLongText ||
                                           typeId == kDrmTypeVarText)) {
        // Longer input is cut to kDrmAlphaMaxWrite bytes. The length byte is then set from the
        // converted count.
        uint32_t n = std::min(length, kDrmAlphaMaxWrite);
        // A null source is refused only when bytes are expected; length 0 gives an empty string.
        if (n > 0 && !src)
            return kDrmErrBufferTooSmall;
        if (n > 0)
            std::memcpy(value->alpha + 1, src, n);
        uint32_t converted = 0;
        int32_t status =
            DrmTextPCToMac(codePage, n, value->alpha + 1, &converted, value->alpha + 1);
        if (status != 0)
            return status;
        value->alpha[0] = static_cast<uint8_t>(converted);
    } else if (pair(kDrmTypeLongText, QX_TYPE_TEXT) || pair(kDrmTypeLongBinary, QX_TYPE_PICTURE)) {
        // Handle sizes are int32, so anything over INT32_MAX is refused, as is text longer than
        // its 16-bit limit.
        if ((length > 0 && !src) || (server == QX_TYPE_TEXT && length > kTextMaxLength) ||
            length > static_cast<uint32_t>(INT32_MAX))
            return kDrmErrBufferTooSmall;
        DrmServerApi &api = DrmQxApi();
        // A handle is allocated even for length 0.
        QXHandle h = api.AllocHandle(static_cast<int32_t>(length));
        if (!h)
            return kDrmErrNoMemory;
        uint32_t stored = length;
        if (length > 0) {
            auto *bytes = static_cast<uint8_t *>(api.LockHandle(h));
            if (!bytes) {
                api.FreeHandle(h);
                return kDrmErrNoMemory;
            }
            std::memcpy(bytes, src, length);
            // Only text is converted; picture bytes are stored as given.
            if (server == QX_TYPE_TEXT) {
                int32_t status = DrmTextPCToMac(codePage, length, bytes, &stored, bytes);
                // On failure the handle is released and the value is left unchanged.
                if (status != 0) {
                    api.UnlockHandle(h);
                    api.FreeHandle(h);
                    return status;
                }
            }
            api.UnlockHandle(h);
        }
        value->data = h;
        // The stored length is the converted count, which can differ from the allocated size.
        // ReadLong later reads the smaller of the two.
        value->length = static_cast<int32_t>(stored);
    } else {
        return -1;
    }
    return 0;
}
