/*
 * Turns the interface board's raw accelerometer, gyro and temperature registers into heel, trim,
 * body rates and temperature, and publishes them on the bus. It also reads heel, trim and rates
 * back from the data store for the calculation engine. On the bus thread, Update pushes each raw
 * register into per-axis windows. An item that carries all three accelerations triggers
 * CalculateAttitude and CalculateRateGyros, which map board axes to boat axes through the mounting
 * row that LoadConfig chose from the back plate and cable exit. LoadConfig also picks the heel
 * source and the offsets.
 */
#include "sensors/HeelAngleImplementation.h"

#include "core/Angle.h"
#include "core/ConfigManager.h"
#include "core/ConfigNames.h"
#include "core/DataItem.h"
#include "core/DataStore.h"
#include "core/EventLogger.h"
#include "core/FieldLookup.h"
#include "core/N2KAddressLookup.h"
#include "core/OutsideLog.h"
#include "core/StringUtility.h"

#include <cmath>
#include <iterator>
#include <limits>
#include <optional>

namespace {
// NaN marks a heel, trim or rate that could not be computed or read.
constexpr double cHeelAngleNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double cDegreesPerRadian = 57.29577951308232;
// 16384 counts make 1 g, so a window mean of 8192 reads as 0.5 g.
constexpr double cGPerCount = 6.103515625e-05;         // 1/16384 g
// A gyro sample 2621.44 counts above its window mean is 10 deg/s.
constexpr double cCountsPerDegreePerSecond = 262.144;  // gyro scale
// Each 512 counts add 1 °C to 23 °C, so a count of 512 reads 24 °C and a count of 0 reads 23 °C.
constexpr double cDegreesCelsiusPerCount = 0.001953125;
constexpr double cTemperatureAtZeroCount = 23.0;
// Maximum age for every data-store read here; anything older counts as missing.
constexpr int cHeelAngleMaxAgeMs = 5000;

constexpr eSenderId cMainInterfaceBoard = static_cast<eSenderId>(14);
constexpr eConfigId cHeelArea = static_cast<eConfigId>(16);
constexpr unsigned short cHeelAngleInterfaceBoardAddress = 0x1E00;
// Marks that no source is configured; ResolveSource recognises it by its sender byte.
constexpr unsigned short cNoSource = PackSender(eSenderNone, eInstanceDefault);


// Raw fields of the board.
constexpr eFieldId cRawAccelerometer[3] = {eFieldId(0x740), eFieldId(0x741), eFieldId(0x742)};
constexpr eFieldId cRawGyro[3] = {eFieldId(0x760), eFieldId(0x761), eFieldId(0x762)};
constexpr eFieldId cRawTemperature = eFieldId(0x746);
// Published.
constexpr eFieldId cCalcAccelerometer[3] = {eFieldId(0x750), eFieldId(0x751), eFieldId(0x752)};
constexpr eFieldId cTotalGravity = eFieldId(0x753);
constexpr eFieldId cTemperature = eFieldId(0x754);
constexpr eFieldId cRawHeel = eFieldId(0x744);
constexpr eFieldId cRawTrim = eFieldId(0x745);
constexpr eFieldId cHeel = eFieldId(0x710);
constexpr eFieldId cTrim = eFieldId(0x722);
constexpr eFieldId cCalcGyro[3] = {eFieldId(0x763), eFieldId(0x764), eFieldId(0x765)};
constexpr eFieldId cRollRate = eFieldId(0x766);
constexpr eFieldId cPitchRate = eFieldId(0x767);
constexpr eFieldId cYawRate = eFieldId(0x768);
constexpr eFieldId cRateOfTurn = eFieldId(0x520);

// One signed board axis (X 0, Y 1, Z 2).
struct Term {
    int axis;
    int sign;
    // The sign times the value on the term's axis: mZ applied to {0, 0, 0.98} gives -0.98.
    double Of(const double (&values)[3]) const { return sign * values[axis]; }
};
// The six signed axes from which the mounting rows are written.
constexpr Term pX{0, 1}, mX{0, -1}, pY{1, 1}, mY{1, -1}, pZ{2, 1}, mZ{2, -1};

// The back plate and cable exit orientations of a row select which signed board axis gives each
// boat quantity.
struct Mounting {
    int backPlate;
    int cableExit;
    Term heel, trim;  // accelerations
    Term roll, pitch, yaw;  // rates
};

using O = HeelAngleImplementation::Orientation;
// A cable exit of "up", or along the back plate's own axis, is never valid.
constexpr Mounting cMountings[] = {
    {O::cForward, O::cStarboard, pX, mZ, pZ, mX, mY},
    {O::cForward, O::cPort, mX, mZ, pZ, pX, pY},
    {O::cForward, O::cDown, pY, mZ, pZ, pY, mX},
    {O::cAft, O::cStarboard, pX, pZ, mZ, mX, pY},
    {O::cAft, O::cPort, mX, pZ, mZ, pX, mY},
    {O::cAft, O::cDown, mY, pZ, mZ, mY, mX},
    {O::cStarboard, O::cForward, pZ, mX, mX, pZ, pY},
    {O::cStarboard, O::cAft, pZ, pX, pX, pZ, mY},
    {O::cStarboard, O::cDown, pZ, pY, mY, pZ, mX},
    {O::cPort, O::cForward, mZ, mX, mX, mZ, mY},
    {O::cPort, O::cAft, mZ, pX, pX, mZ, pY},
    {O::cPort, O::cDown, mZ, mY, pY, mZ, mX},
    {O::cDown, O::cForward, mY, mX, mX, mY, pZ},
    {O::cDown, O::cAft, pY, pX, pX, pY, pZ},
    {O::cDown, O::cStarboard, mX, pY, pY, mX, pZ},
    {O::cDown, O::cPort, pX, mY, mY, pX, pZ},
    {O::cUp, O::cForward, pY, mX, mX, pY, mZ},
    {O::cUp, O::cAft, mY, pX, pX, mY, mZ},
    {O::cUp, O::cStarboard, pX, pY, mY, mX, mZ},
    {O::cUp, O::cPort, mX, mY, pY, pX, mZ},
};

// Index into cMountings; -1 for a pair that is no mounting.
int FindMounting(int backPlate, int cableExit)
{
    // Linear search over the 20 rows, where each pair appears at most once.
    for (int index = 0; index < static_cast<int>(std::size(cMountings)); ++index) {
        if (cMountings[index].backPlate == backPlate && cMountings[index].cableExit == cableExit) {
            return index;
        }
    }
    // For example, a cable exit of up appears in no row.
    return -1;
}

const Mounting* MountingAt(int index)
{
    // A null mounting makes the calculations give NaN heel and trim and zero rates.
    return index < 0 ? nullptr : &cMountings[index];
}

// T(u; v, w): NaN when v and w are both 0.
double Tilt(double u, double v, double w)
{
    // The angle of u above the plane of v and w, as atan(u / |(v, w)|) in degrees: u = 1, v = 1, w
    // = 0 gives 45.
    const double across = std::sqrt(v * v + w * w);
    return across == 0.0 ? cHeelAngleNaN : std::atan(u / across) * cDegreesPerRadian;
}

// The tilt of one signed axis against the other two.
double TiltOf(const Term& term, const double (&a)[3])
{
    // The other two axes follow cyclically, so axis 0 is measured against axes 1 and 2, and axis 2
    // against axes 0 and 1. The sign applies only to u, which flips the angle.
    return Tilt(term.Of(a), a[(term.axis + 1) % 3], a[(term.axis + 2) % 3]);
}

// The board sends 16-bit registers; some send them sign-extended, some not.
int16_t Low16Signed(int value)
{
    // Keeps the low 16 bits and reads them as two's complement: 0xFFFF and -1 both give -1, and
    // 0x8000 gives -32768.
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned>(value) & 0xFFFFu));
}

double FiniteOrZero(double value)
{
    // Offsets that are NaN or infinite read as 0.
    return std::isfinite(value) ? value : 0.0;
}
}  // namespace

HeelAngleImplementation::HeelAngleImplementation(ConfigManager* configManager, DataStore* dataStore,
                                                 MessageQueue<DataItem>* bus)
    : IDataItemObserver(bus), m_configManager(configManager), m_dataStore(dataStore), m_source(cNoSource)
{
    // The configuration is loaded before subscribing, so the first board items already see a
    // mounting and a source.
    LoadConfig();
    if (m_messageQueue != nullptr) {
        m_messageQueue->Subscribe(eSenderConfigNotice, this);
        // Raw board registers arrive under this sender, while config notices trigger reloads.
        m_messageQueue->Subscribe(eSenderInterfaceBoard, this);
    }
}

HeelAngleImplementation::~HeelAngleImplementation()
{
    Unsubscribe();
}

void HeelAngleImplementation::LoadConfig()
{
    EventLogger::LogEvent("Loading configuration for Heel Angle module");
    // True uses the board's own motion sensor, whose mounting decides the axes. False reads heel
    // from another configured sender.
    m_motionSensor = m_configManager->GetBoolValue(Section::cHeel, Key::cType);

    eSenderId sender;
    if (m_motionSensor) {
        sender = eSenderInterfaceBoard;
        const int backPlate = StringToOrientation(m_configManager->GetStringValue(Section::cHeel, Key::cBackplate));
        const int cableExit = StringToOrientation(m_configManager->GetStringValue(Section::cHeel, Key::cCableExit));
        // This is -1 when no row matches the pair; attitude then publishes NaN angles and zero
        // rates.
        m_mounting = FindMounting(backPlate, cableExit);
    } else {
        sender = Sender::GetSenderIdFromString(
            string_tolower(m_configManager->GetStringValue(Section::cHeel, Key::cSource)));
    }

    uint16_t source = cNoSource;
    switch (static_cast<int>(sender)) {
    case eSenderNmea0183: {
        const int instance = m_configManager->GetIntValue(Section::cHeel, Key::cInstance, 0);
        // Only the low 8 bits of the instance are kept, so 258 gives instance 2.
        source = PackSender(sender, static_cast<eSenderInstance>(static_cast<unsigned>(instance) & 0xFFu));
        break;
    }
    case eSenderCanBus:
        // The instance is the device's bus address, looked up at every read.
        m_uniqueId = m_configManager->GetUint64Value(Section::cHeel, Key::cUniqueId);
        // eInstanceAny is only a placeholder here; ResolveSource replaces it with the address it
        // looks up.
        source = PackSender(sender, eInstanceAny);
        break;
    case cMainInterfaceBoard:
    case eSenderInterfaceBoard:
        // Both board senders are read at instance 0.
        source = PackSender(sender, static_cast<eSenderInstance>(0));
        break;
    default:
        // No source. Never a read with sender 0: that would match any sender,
        // the pilot's own republished heel included, and feed it back.
        break;
    }
    m_source = source;

    // The offsets are added after the tilt and before the result is wrapped into (-180, 180].
    m_heelOffset = FiniteOrZero(m_configManager->GetDoubleValue(Section::cHeel, Key::cHeelOffset, 0.0));
    m_trimOffset = FiniteOrZero(m_configManager->GetDoubleValue(Section::cHeel, Key::cTrimOffset, 0.0));
}

int HeelAngleImplementation::StringToOrientation(const std::string& text)
{
    // An empty setting is logged and leaves the orientation unset.
    if (text.empty()) {
        EventLogger::LogEvent("Error: Mounting Orientation Not Set");
        return cNotSet;
    }
    static const std::pair<const std::string*, int> cWords[] = {
        {&Key::cOrientationUp, cUp},          {&Key::cOrientationDown, cDown},
        {&Key::cOrientationPort, cPort},      {&Key::cOrientationStbd, cStarboard},
        {&Key::cOrientationAft, cAft},        {&Key::cOrientationForward, cForward},
    };
    // Words are compared against the configured key names without regard to letter case.
    for (const auto& word : cWords) {
        if (string_compare_insensitive(text, *word.first)) {
            return word.second;
        }
    }
    // An unknown word is logged in shortened form and, like an empty one, leaves the orientation
    // unset.
    OutsideLog::Error("Unknown mounting orientation %s", OutsideLog::Cut(text).c_str());
    return cNotSet;
}

void HeelAngleImplementation::ConvertAccelerometerToAngle(double x, double y, double z, double& first,
                                                          double& second)
{
    // Each output is written only when its denominator is nonzero; otherwise it keeps the caller's
    // value. The tilt of x goes to second and the tilt of y to first.
    if (std::sqrt(y * y + z * z) != 0.0) {
        second = Tilt(x, y, z);
    }
    if (std::sqrt(z * z + x * x) != 0.0) {
        first = Tilt(y, z, x);
    }
}

// Bus thread, for every item of the pilot interface board.
void HeelAngleImplementation::Update(const DataItem& item)
{
    // Config notices stop here; only area 16 or all areas cause a reload.
    if (item.m_senderId == eSenderConfigNotice) {
        if (item.m_configId == cHeelArea || item.m_configId == eConfigAll) {
            LoadConfig();
        }
        return;
    }

    // Bits 0, 1 and 2 are set as the X, Y and Z accelerations are seen in this item, so 7 means
    // all three are present.
    unsigned accelerometerMask = 0;
    for (const auto& element : item.m_elements) {
        const eFieldId field = element->m_fieldId;
        for (int axis = 0; axis < 3; ++axis) {
            AxisInfo& info = m_axes[axis];
            if (field == cRawAccelerometer[axis]) {
                // The newest raw value is kept as well as pushed into the axis window.
                info.accelerometerRaw = Low16Signed(element->GetIntegerData());
                info.accelerometerWindow->Push(info.accelerometerRaw);
                accelerometerMask |= 1u << axis;
            } else if (field == cRawGyro[axis]) {
                info.gyroRaw = Low16Signed(element->GetIntegerData());
                // gyroRaw holds the newest sample, and the rate is its deviation from the window
                // mean.
                info.gyroWindow->Push(static_cast<double>(info.gyroRaw));
            }
        }
        if (field == cRawTemperature) {
            // Temperature is published at once, on its own item from the pilot.
            DataItem temperature(cPilotSenderAddress, eLinkPilot, this, eConfigNone);
            const int16_t count = Low16Signed(element->GetIntegerData());
            temperature.AddFloatDataElement(cTemperature, count * cDegreesCelsiusPerCount + cTemperatureAtZeroCount,
                                            true);
            m_messageQueue->PublishData(std::move(temperature));
        }
    }

    // Attitude only from an item that carries all three accelerations.
    if (accelerometerMask == 7u) {
        // Attitude and rates go out under the sender and instance of the board item, not the
        // pilot's as the temperature does.
        DataItem out(item.m_senderId, item.m_senderInstance, eLinkGeneral, this, eConfigNone);
        CalculateAttitude(out);
        CalculateRateGyros(out);
        if (!out.m_elements.empty()) {
            m_messageQueue->PublishData(std::move(out));
        }
    }
}

void HeelAngleImplementation::CalculateAttitude(DataItem& out)
{
    double a[3];
    for (int axis = 0; axis < 3; ++axis) {
        // The window mean smooths each acceleration before it is converted to g.
        const short mean = m_axes[axis].accelerometerWindow->Mean();
        // Y and Z point the other way on the board.
        a[axis] = (axis == 0 ? 1.0 : -1.0) * (mean + m_axes[axis].accelerometerOffset) * cGPerCount;
    }

    // Heel and trim stay NaN unless a mounting is set, yet they are still published.
    double heel = cHeelAngleNaN;
    double trim = cHeelAngleNaN;
    if (const Mounting* mounting = MountingAt(m_mounting)) {
        heel = TiltOf(mounting->heel, a);
        trim = TiltOf(mounting->trim, a);
    }

    for (int axis = 0; axis < 3; ++axis) {
        out.AddFloatDataElement(cCalcAccelerometer[axis], a[axis], true);
    }
    // The magnitude of the three accelerations.
    out.AddFloatDataElement(cTotalGravity, std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]), true);
    // Raw heel and trim are published before the offsets; cHeel and cTrim are published after
    // them.
    out.AddFloatDataElement(cRawHeel, heel, true);
    out.AddFloatDataElement(cRawTrim, trim, true);
    // A heel of 178 with an offset of 5 gives 183, which wraps to -177.
    out.AddAngleDataElement(cHeel, SignedAngleIn180(heel + m_heelOffset), true);
    out.AddAngleDataElement(cTrim, SignedAngleIn180(trim + m_trimOffset), true);
}

void HeelAngleImplementation::CalculateRateGyros(DataItem& out)
{
    double g[3];
    for (int axis = 0; axis < 3; ++axis) {
        const AxisInfo& info = m_axes[axis];
        // A raw value of 1000 with a window mean of 737.856 gives 262.144 / 262.144 = 1 deg/s.
        g[axis] = (info.gyroRaw - info.gyroWindow->Mean()) / cCountsPerDegreePerSecond;
    }

    // Without a mounting the rates stay 0, not NaN.
    double roll = 0.0, pitch = 0.0, yaw = 0.0;
    if (const Mounting* mounting = MountingAt(m_mounting)) {
        roll = mounting->roll.Of(g);
        pitch = mounting->pitch.Of(g);
        yaw = mounting->yaw.Of(g);
    }

    for (int axis = 0; axis < 3; ++axis) {
        out.AddFloatDataElement(cCalcGyro[axis], g[axis], true);
    }
    out.AddFloatDataElement(cRollRate, roll, true);
    out.AddFloatDataElement(cPitchRate, pitch, true);
    out.AddFloatDataElement(cYawRate, yaw, true);
    // The yaw rate is published a second time as the rate of turn.
    out.AddFloatDataElement(cRateOfTurn, yaw, true);
}

HeelAngleImplementation::Source HeelAngleImplementation::ResolveSource() const
{
    // The source is copied once, so the sender test and the returned address come from the same
    // value.
    const uint16_t source = m_source;
    // The sender sits in the high byte.
    const auto sender = static_cast<eSenderId>(source >> 8);
    if (sender == eSenderNone) {
        return {false, 0};
    }
    if (sender == eSenderCanBus) {
        // A device that has left the bus reads nothing, never whatever now
        // holds its old address or address 0.
        const std::optional<uint8_t> address = N2KAddressLookup::Find(m_uniqueId);
        // When the unique id is not on the bus, no source is present.
        if (!address) {
            return {false, 0};
        }
        return {true, PackSender(sender, static_cast<eSenderInstance>(*address))};
    }
    // Every other sender uses the configured address as it stands.
    return {true, source};
}

// Calculation thread.
bool HeelAngleImplementation::GetHeelTrim(Angle& heel, Angle& trim)
{
    const Source source = ResolveSource();
    // Without a source, both angles are NaN and the result is false.
    if (!source.present) {
        heel = Angle();
        trim = Angle();
        return false;
    }
    // The return values are not checked; the result depends only on whether the values left in
    // heel and trim are finite.
    m_dataStore->RetrieveAngleData(cHeel, source.address, heel, cHeelAngleMaxAgeMs);
    m_dataStore->RetrieveAngleData(cTrim, source.address, trim, cHeelAngleMaxAgeMs);
    return std::isfinite(heel.Degrees()) && std::isfinite(trim.Degrees());
}

// Calculation thread.
bool HeelAngleImplementation::GetRollPitchYawRate(double& roll, double& pitch, double& yaw)
{
    const Source source = ResolveSource();
    // Each rate tries the configured source first and then the board at 0x1E00, even when no
    // source is configured. It is NaN when neither has a fresh value.
    const auto read = [&](eFieldId field, double& value) {
        if (source.present && m_dataStore->RetrieveFloatData(field, source.address, value, cHeelAngleMaxAgeMs)) {
            return;
        }
        if (!m_dataStore->RetrieveFloatData(field, cHeelAngleInterfaceBoardAddress, value, cHeelAngleMaxAgeMs)) {
            value = cHeelAngleNaN;
        }
    };
    read(cRollRate, roll);
    read(cPitchRate, pitch);
    read(cYawRate, yaw);
    // Only roll and pitch decide the result; yaw may be NaN.
    return std::isfinite(roll) && std::isfinite(pitch);
}
