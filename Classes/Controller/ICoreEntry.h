// The core's process-wide entry points as the application delegate calls them, and the values
// handed to its initialisation. The core bridge implements it over the client interface; the
// delegate receives it injected, so start-up and quit can be driven by tests with a fake.
//
// Contract: Init, Clean, ExitTransferEngine, ResetHttpProxy and ProcessMessage are called on
// the main thread; the postMessage callback handed to Init may be called on any core thread.
#pragma once

#include <cstdint>
#include <string>

// The values handed to the core's initialisation, in its order (paths end as the core wants).
struct TShellInitArgs {
    std::wstring configPath, fixedConfigPath, cachePath, machineCode;
    std::wstring logPath, logConfig;
    uint32_t logLevelMask = 0xff;
    int logRunFolders = 20;
    int logType = 0;
    int clientTag = 5;
    uint32_t abilityBits = 0x2010003;
};

// The facade's process-wide entry points the delegate calls.
class ICoreEntry {
public:
    virtual ~ICoreEntry() = default;
    // QzInit with the delegate's callbacks: initComplete on the main thread when the client
    // configuration has arrived; postMessage on any thread.
    virtual int Init(const TShellInitArgs& args, void (*initComplete)(),
                     void (*postMessage)(uint32_t, int32_t, int32_t)) = 0;
    virtual void Clean() = 0;                                     // QzClean
    virtual void ExitTransferEngine() = 0;                        // QzExitTransferEngine
    virtual int ResetHttpProxy() = 0;                             // QzUpdateHttpProxy, kind 0
    virtual void ProcessMessage(uint32_t, int32_t, int32_t) = 0;  // QzProcessMessage
};
