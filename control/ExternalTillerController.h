#pragma once
#include "control/TillerControlSignal.h"
#include "control/TillerController.h"
#include "core/Identifiers.h"

#include <atomic>
#include <cstdint>
#include <memory>

class ConfigManager;
class DataElement;

// An external tiller (inputs 1 to 4): a lever on an interface board's
// analogue channel ("Source" of its section), with an optional activation
// line ("controlsignalsource"). The derived classes turn each lever reading
// into a demand; this class selects the readings, watches the activation line
// and tells the displays which station is in control.
//
// The line counts as asserted below 5/3 V. Once armed (by a released
// reading), an asserted reading more than 500 ms after the last re-arm takes
// control, switching the pilot to Power Steer and engaging it, and disarms.
//
// Threads: built and destroyed by the manager (the bus may already be
// delivering: see StartListening); Update on the bus thread;
// SendControlSignal and the getters under the manager's lock.
class ExternalTillerController : public TillerController, TillerControlSignal {
public:
    static constexpr long long cNeverHeard = 0;

    ExternalTillerController(ConfigManager* config, MessageQueue<DataItem>* bus, TillerManager* manager, int input);
    ~ExternalTillerController() override;

    // Tells the displays that this tiller took (true) or gave up (false)
    // control: one service packet to the pilot head displays, only while the
    // pilot is engaged and an instance is announced. Never throws.
    void SendControlSignal(bool active);
    // One reading of the activation line, volts.
    void CheckControlSignal(const std::shared_ptr<DataElement>& element);

    uint8_t ActiveInstance() const { return m_activeInstance; }
    // Steady-clock nanoseconds of the last lever reading; cNeverHeard before the first.
    long long LastInputNs() const { return m_lastInputNs.load(); }

protected:
    // The most-derived constructor ends with this, so that no reading reaches
    // a tiller still being built.
    void StartListening();
    // One lever reading from the input channel.
    virtual void InputReading(double value) = 0;
    using TillerControlSignal::ControlSignalConfigured;

    ConfigManager* m_config;
    eFieldId m_inputField = eFieldNone;
    eSenderId m_inputSender = eSenderNone;
    eSenderInstance m_inputInstance = static_cast<eSenderInstance>(0);
    int m_inputChannel = 1;

private:
    void Update(const DataItem& item) final;

    std::atomic<long long> m_lastInputNs{cNeverHeard};
};
