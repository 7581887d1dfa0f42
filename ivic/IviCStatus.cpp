/*
 * Copies a status's text from the compile-time sorted table into the caller's buffer.
 */
#include "ivic/IviCStatus.h"

#include "ivic/IviCCopyOut.h"

namespace zelk::ivic {

std::int32_t CopyStatusMessage(std::int32_t errorCode, char* errorMessage) noexcept {
    // An unlisted code, such as 1, gives "" here, never a null pointer.
    return CopyTextToViBuffer(LookupStatusMessage(errorCode), errorMessage,
                              kErrorMessageBufferSize);
}

}  // namespace zelk::ivic
