// Finishing of column values on their way to the application.
//
//   rcFmtNumeric(text, scale, bufferLength, &length)
//     pads decimal text in place to scale fraction digits ("12.5", scale 3:
//     "12.500"; "7", scale 2: "7.00") when 0 < scale < 38, the buffer
//     holds scale + 2 bytes and the text is shorter than 74 characters; a
//     padding that would not leave room for the terminator is not made.
//     length gets the new text length when the text changed; true then.
//   rcFmtPadFixed(storedType, storedLength, buffer, bufferLength, offset,
//                 &outLength)
//     the one padding rule of fixed values: a CHAR or BINARY value
//     delivered from offset on (outLength: the bytes of the value from
//     offset on, of which bufferLength at most are in the buffer, less a
//     text's terminator) that ends short of its stored length is finished
//     to it, blanks for CHAR (a terminator after them) and zero bytes for
//     BINARY, as far as the buffer holds them; outLength becomes what is
//     left of the stored length. Any other type, or a value that reaches
//     its length, stays as read. Answers true when the value does not fit
//     the buffer (the piece is cut).
//   rcFmtFinishFixed(storedType, storedLength, buffer, room, got)
//     the same for a whole value of got bytes read straight from the data
//     module into room bytes (a CHAR's terminator after them): answers the
//     value's length.
//   rcFmtFinishBinaryPiece(storedLength, buffer, bufferLength, offset,
//                          &outLength)
//     the rule for BINARY.
//   rcFmtDecimalText(scale, buffer, bufferLength, &length)
//     with the driver-wide decimal-text option (1010) on, decimal text
//     padded to scale as rcFmtNumeric pads it (the option read again under
//     the driver-wide lock).
#pragma once

#include <cstdint>

bool rcFmtNumeric(char *text, int scale, int32_t bufferLength, int32_t *length);
bool rcFmtPadFixed(int16_t storedType, uint32_t storedLength, void *buffer, int32_t bufferLength,
                   uint32_t offset, int32_t *outLength);
uint32_t rcFmtFinishFixed(int16_t storedType, uint32_t storedLength, void *buffer, uint32_t room,
                          uint32_t got);
bool rcFmtFinishBinaryPiece(uint32_t storedLength, void *buffer, int32_t bufferLength,
                            uint32_t offset, int32_t *outLength);
void rcFmtDecimalText(int scale, char *buffer, int32_t bufferLength, int32_t *outLength);
