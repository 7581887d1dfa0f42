// Drives the multifunction module through the implementation layer: a simulated session by
// default, or a real mainframe when a resource string and slot are given.
//
//   simulated_session
//   simulated_session TCPIP0::192.168.1.20::INSTR 3
//
// Every failure arrives as a ZelkException carrying the status code and its message.
#include <cstdio>
#include <string>
#include <vector>

#include "implementation/MultifunctionCounter.h"
#include "implementation/MultifunctionMeasurement.h"
#include "implementation/Multifunction.h"
#include "implementation/InherentCapabilityIdentity.h"
#include "library/ZelkException.h"

int main(int argc, char** argv) {
    const bool simulate = argc < 3;
    const std::string resource = simulate ? "" : argv[1];
    // A simulated session names its slot and module; a real one discovers the module.
    const std::string slot = simulate ? "3=multifunction" : argv[2];
    const std::string options = std::string(simulate ? "Simulate=True" : "Simulate=False") +
                                ",QueryInstrStatus=False, DriverSetup = slots=(" + slot + ")";
    try {
        const auto root = zelk::CreateImpMultifunction();
        root->Initialize(resource, false, false, options);

        std::string model;
        root->Identity->get_InstrumentModel(&model);
        std::printf("model: %s\n", model.c_str());

        auto& channels = *root->Counter->Channels;
        std::int32_t count = 0;
        channels.get_Count(&count);
        for (std::int32_t i = 1; i <= count; ++i) {
            const std::string name = channels.get_Name(i);
            auto* channel = channels.get_Item(name);
            channel->put_ApertureTime(0.01);
            double aperture = 0.0;
            channel->get_ApertureTime(&aperture);
            std::printf("%s: aperture time %g s\n", name.c_str(), aperture);
        }

        std::vector<double> values;
        std::vector<double> times;
        std::vector<double> fractions;
        root->Measurement->Initiate();
        root->Measurement->ReadFifo(1000, 1, values, times, fractions);
        std::printf("one scan: %zu values\n", values.size());

        root->Close();
    } catch (const zelk::ZelkException& error) {
        std::fprintf(stderr, "error 0x%08X: %s\n", static_cast<unsigned>(error.code),
                     error.message.c_str());
        return 1;
    }
    return 0;
}
