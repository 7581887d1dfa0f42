// The bridge of the digital-I/O port read that the method table marks special.
#include <cstdint>

#include "driver/ImplementationHeaders.h"
#include "driver/ZelkMultifunctionClass.h"

namespace zelk::driver {

// The implementation ORs the cached data bits of channels 1 to 16 into the word it is given and
// then replaces the word by the module's, so the word starts at zero whatever Data held; Data
// receives it only when the read succeeded.
HRESULT ZelkMultifunction::IZelkMultifunctionDio_Read_Impl(long* Data) {
    return Forward(BridgeStatus::Ignored, [&](ImpMultifunction& imp, BridgeOutputs& outputs) {
        std::uint32_t word = 0;
        const std::int32_t status = imp.Dio->Read(&word);
        outputs.Store(Data, static_cast<std::int32_t>(word));
        return status;
    });
}

}  // namespace zelk::driver
