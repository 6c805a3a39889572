// ovpmagconvert: writes a World Magnetic Model, given as a JSON coefficient
// file, in the model format the magnetic-variation module reads (a text header
// NAME.wmm and the binary coefficients NAME.wmm.cof).
//
//   ovpmagconvert INPUT.json OUTPUT_DIR NAME
//
// The JSON holds "main_field_coeff_g"/"_h" and "secular_var_coeff_g"/"_h",
// each indexed degree-major (n(n+1)/2 + m), with "n_max", "n_max_sec_var",
// "epoch", and optionally "name" and "start_date". The coefficient file wants
// two sets (the field at the epoch, then its yearly change), each as the
// 32-bit degree and order followed by the cosine terms ordered by order m,
// then degree n (m outer), and the sine terms likewise without m = 0; all
// little-endian.
#include "sensors/Variation.h"
#include "tools/ToolUsage.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {
// The WMM's reference radius and its five-year validity.
constexpr double cReferenceRadiusMetres = 6371200.0;
constexpr int cValidityYears = 5;
// Caps n_max; at the cap each coefficient array must hold 101 * 102 / 2 = 5151 values, and PutSet
// reads that many from each.
constexpr int cMaxDegree = 100;

constexpr const char* cUsage =
    "usage: ovpmagconvert INPUT.json OUTPUT_DIR NAME\n"
    "Writes OUTPUT_DIR/NAME.wmm and NAME.wmm.cof, the model files the variation reads.\n";

int Usage()
{
    return PrintUsage(cUsage, false);
}

// Writes the message to standard error, with the tool's name in front, and returns 1, so main can
// return it directly as the exit status.
int Fail(const std::string& message)
{
    std::fprintf(stderr, "ovpmagconvert: %s\n", message.c_str());
    return 1;
}

// The 8-character identifier that opens the coefficient file and is repeated
// in the header; the reader compares the two.
std::string ModelId(const std::string& name)
{
    // Keeps the first seven letters or digits, upper-cased, pads with '0' to seven and appends
    // 'A': "wmm-2025" gives "WMM2025A", and "ab" gives "AB00000A". The id is therefore always
    // eight characters.
    std::string id;
    for (char c : name) {
        if (std::isalnum(static_cast<unsigned char>(c)) && id.size() < 7) {
            id += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    id.resize(7, '0');
    return id + "A";
}

bool ReadCoefficients(const rapidjson::Document& json, const char* key, size_t count, std::vector<double>& out,
                      std::string& error)
{
    const auto member = json.FindMember(key);
    // The exact count matters: PutSet indexes every (n, m) up to nMax without bounds checks, so a
    // shorter array would be read past its end.
    if (member == json.MemberEnd() || !member->value.IsArray() || member->value.Size() != count) {
        error = std::string(key) + ": expected an array of " + std::to_string(count) + " numbers";
        return false;
    }
    out.clear();
    for (const auto& value : member->value.GetArray()) {
        // Integer JSON values pass IsNumber too, and GetDouble converts them.
        if (!value.IsNumber() || !std::isfinite(value.GetDouble())) {
            error = std::string(key) + ": holds a value that is not a finite number";
            return false;
        }
        out.push_back(value.GetDouble());
    }
    return true;
}

void PutInt32(std::ostream& out, int32_t value)
{
    // Casting to unsigned makes the shifts well defined for negative values. The lowest byte goes
    // first whatever the host's byte order, so 12 is written as 0C 00 00 00.
    const uint32_t bits = static_cast<uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8) {
        out.put(static_cast<char>((bits >> shift) & 0xFF));
    }
}

void PutDouble(std::ostream& out, double value)
{
    static_assert(sizeof(double) == sizeof(uint64_t), "IEEE double expected");
    uint64_t bits;
    // memcpy copies the bit pattern without breaking aliasing rules; the bytes then follow the
    // same low-first order as PutInt32.
    std::memcpy(&bits, &value, sizeof bits);
    for (int shift = 0; shift < 64; shift += 8) {
        out.put(static_cast<char>((bits >> shift) & 0xFF));
    }
}

// One coefficient set from degree-major g and h arrays.
void PutSet(std::ostream& out, int nMax, const std::vector<double>& g, const std::vector<double>& h)
{
    // Position in the degree-major arrays: for example, n = 2 and m = 1 gives 3 + 1 = 4.
    const auto index = [](int n, int m) { return static_cast<size_t>(n * (n + 1) / 2 + m); };
    // Degree and order are both written as nMax, since the JSON carries one n_max for every set.
    PutInt32(out, nMax);
    PutInt32(out, nMax);
    // Cosine terms with m outer: for nMax = 2 the order is g(0,0), g(1,0), g(2,0), g(1,1), g(2,1),
    // g(2,2), that is, array indices 0, 1, 3, 2, 4, 5.
    for (int m = 0; m <= nMax; ++m) {
        for (int n = m; n <= nMax; ++n) {
            PutDouble(out, g[index(n, m)]);
        }
    }
    // Sine terms start at m = 1, so the h entries at indices n(n+1)/2 are never written; for nMax
    // = 2 only indices 2, 4 and 5 go out.
    for (int m = 1; m <= nMax; ++m) {
        for (int n = m; n <= nMax; ++n) {
            PutDouble(out, h[index(n, m)]);
        }
    }
}

std::string TextMember(const rapidjson::Document& json, const char* key)
{
    const auto member = json.FindMember(key);
    // An absent or non-string member yields an empty string, so the optional "name" and
    // "start_date" fall back below.
    return member != json.MemberEnd() && member->value.IsString() ? member->value.GetString() : std::string();
}
}  // namespace

int main(int argc, char** argv)
{
    // Help is checked before the argument count, so a help request is recognised whatever else is
    // given.
    if (HelpAsked(argc, argv)) {
        return PrintUsage(cUsage, true);
    }
    if (argc != 4) {
        return Usage();
    }
    const std::string inputPath = argv[1];
    const std::string outputDir = argv[2];
    const std::string name = argv[3];
    // The same rule the service applies before a name reaches the file system.
    if (!Variation::IsSafeModelName(name)) {
        return Fail("NAME must be 1 to 64 letters, digits, '_' or '-'");
    }

    std::ifstream input(inputPath);
    if (!input) {
        return Fail("cannot read " + inputPath);
    }
    // Reads the whole file into one string, because Parse takes null-terminated text.
    const std::string text((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    rapidjson::Document json;
    json.Parse(text.c_str());
    if (json.HasParseError() || !json.IsObject()) {
        return Fail(inputPath + ": not a JSON object (" + rapidjson::GetParseError_En(json.GetParseError()) + ")");
    }

    const auto nMaxMember = json.FindMember("n_max");
    const auto nMaxSecMember = json.FindMember("n_max_sec_var");
    const auto epochMember = json.FindMember("epoch");
    if (nMaxMember == json.MemberEnd() || !nMaxMember->value.IsInt() || nMaxSecMember == json.MemberEnd() ||
        !nMaxSecMember->value.IsInt() || epochMember == json.MemberEnd() || !epochMember->value.IsNumber()) {
        return Fail("n_max, n_max_sec_var and epoch must be numbers");
    }
    const int nMax = nMaxMember->value.GetInt();
    const double epoch = epochMember->value.GetDouble();
    // Both sets are written with the same nMax, so the secular degree must match the main one.
    if (nMax < 1 || nMax > cMaxDegree || nMaxSecMember->value.GetInt() != nMax) {
        return Fail("n_max must be 1 to 100 and equal n_max_sec_var");
    }
    if (!std::isfinite(epoch) || epoch < 1900.0 || epoch > 2200.0) {
        return Fail("epoch out of range");
    }

    // Number of (n, m) pairs with m ≤ n ≤ nMax: nMax = 12 gives 13 * 14 / 2 = 91.
    const size_t count = static_cast<size_t>((nMax + 1) * (nMax + 2) / 2);
    std::vector<double> g, h, gDot, hDot;
    std::string error;
    if (!ReadCoefficients(json, "main_field_coeff_g", count, g, error) ||
        !ReadCoefficients(json, "main_field_coeff_h", count, h, error) ||
        !ReadCoefficients(json, "secular_var_coeff_g", count, gDot, error) ||
        !ReadCoefficients(json, "secular_var_coeff_h", count, hDot, error)) {
        return Fail(inputPath + ": " + error);
    }

    const std::string id = ModelId(name);
    std::string description = TextMember(json, "name");
    // A newline or other unprintable byte becomes a space, so the description stays on its single
    // header line.
    for (char& c : description) {
        if (!std::isprint(static_cast<unsigned char>(c))) {
            c = ' ';
        }
    }
    // Keeps the YYYY-MM-DD prefix; an empty or short value passes through unchanged and then fails
    // the length test below.
    const std::string releaseDate = TextMember(json, "start_date").substr(0, 10);

    std::ostringstream header;
    // Ten digits keep the radius as 6371200; the default of six would print 6.3712e+06.
    header.precision(10);
    header << "WMMF-1\n"
           << "# Converted by ovpmagconvert from " << inputPath.substr(inputPath.find_last_of('/') + 1) << "\n"
           << "Name            " << name << "\n"
           << "Description     " << (description.empty() ? name : description) << "\n";
    if (releaseDate.size() == 10 && std::isdigit(static_cast<unsigned char>(releaseDate[0]))) {
        header << "ReleaseDate     " << releaseDate << "\n";
    }
    header << "Radius          " << cReferenceRadiusMetres << "\n"
           << "NumModels       1\n"
           << "Epoch           " << epoch << "\n"
           << "DeltaEpoch      " << cValidityYears << "\n"
           << "MinTime         " << epoch << "\n"
           << "MaxTime         " << epoch + cValidityYears << "\n"
           << "MinHeight       -1000\n"
           << "MaxHeight       850000\n"
           << "ID              " << id << "\n";

    const std::string headerPath = outputDir + "/" + name + ".wmm";
    std::ofstream headerFile(headerPath, std::ios::binary | std::ios::trunc);
    headerFile << header.str();
    // Closing before testing the stream makes a failed final flush count as a write failure.
    headerFile.close();
    if (!headerFile) {
        return Fail("cannot write " + headerPath);
    }

    const std::string coefficientPath = headerPath + ".cof";
    std::ofstream coefficients(coefficientPath, std::ios::binary | std::ios::trunc);
    // The id goes first, before the main-field set and then the secular-variation set.
    coefficients.write(id.data(), static_cast<std::streamsize>(id.size()));
    PutSet(coefficients, nMax, g, h);
    PutSet(coefficients, nMax, gDot, hDot);
    coefficients.close();
    if (!coefficients) {
        return Fail("cannot write " + coefficientPath);
    }
    // On success, prints the two written paths on standard output.
    std::printf("%s, %s\n", headerPath.c_str(), coefficientPath.c_str());
    return 0;
}
