// Window requests with the places of their values, for the data module.
//
// The array comes as the _QX_ calls give it (netclient/nc_arrays.cpp), and
// with it where each value lies, as the walk that converted the array found
// it: a reader that needs every value's place takes these instead of walking
// the array again. Other callers use the _QX_ calls.
#pragma once

#include "netclient/qxnetclient.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace nc {

// The places of an array's values, in bytes from the array's start (its
// record count included): value k of record r starts at
// starts[r * types.size() + k], record r ends at ends[r], for the `rows`
// records of the array; `types` are the column types the walk measured the
// values by. None (rows 0, no types) when the array did not come, or when
// its records, all of fixed-size values, were counted by their stride
// instead of walked.
struct ArrayPlaces {
    std::vector<int16_t> types;
    uint32_t rows = 0;
    std::unique_ptr<uint32_t[]> starts;
    std::unique_ptr<uint32_t[]> ends;
};

// _QX_SubSelectionToArray and _QX_ReceiveSubSelectionToArray, giving the
// places of the array's values as well. Exported from libnetclient.so
// (netclient.map) like the _QX_ calls.
QX_EXPORT int16_t SubSelectionToArrayPlaced(QXHandle connection, const QXArrayDescription *desc,
                                            int32_t first, int32_t last, QXHandle *array,
                                            ArrayPlaces *places);
QX_EXPORT int16_t ReceiveSubSelectionToArrayPlaced(QXHandle connection, QXHandle *array,
                                                   ArrayPlaces *places);

} // namespace nc
