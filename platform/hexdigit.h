// The value of a hexadecimal digit, for the parsers of hex literals.
#pragma once

// A hexadecimal digit's value (either case), -1 for any other character.
inline int PlatHexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
