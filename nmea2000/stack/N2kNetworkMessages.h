#pragma once
#include "nmea2000/stack/N2kMsg.h"

#include <cstddef>
#include <cstdint>

// Codecs of the network-management PGNs the node sends and reads: ISO
// acknowledgement (59392), ISO request (59904), address claim (60928), PGN
// lists (126464), product information (126996) and configuration information
// (126998). Free functions over tN2kMsg, as the data-PGN codecs; no state.

enum tN2kIsoAckControl : unsigned char {
    N2kIsoAckPositive = 0,
    N2kIsoAckNegative = 1,
};

enum tN2kPGNList : unsigned char {
    N2kPGNListTransmit = 0,
    N2kPGNListReceive = 1,
};

// Priority 6: control byte, group function, three bytes 0xFF, the PGN.
void SetN2kPGN59392(tN2kMsg& N2kMsg, unsigned char Destination, tN2kIsoAckControl Control,
                    unsigned char GroupFunction, unsigned long PGN);

// Priority 6, the requested PGN in 3 bytes.
void SetN2kPGN59904(tN2kMsg& N2kMsg, unsigned char Destination, unsigned long RequestedPGN);
// False unless the message is 59904. A request of 3 to 8 bytes asks for the
// PGN in its first 3 bytes; one of any other length asks for PGN 0.
bool ParseN2kPGN59904(const tN2kMsg& N2kMsg, unsigned long& RequestedPGN);

// Priority 6, the 8-byte NAME.
void SetN2kPGN60928(tN2kMsg& N2kMsg, unsigned char Destination, uint64_t Name);
// False unless the message is 60928 and carries a whole NAME.
bool ParseN2kPGN60928(const tN2kMsg& N2kMsg, uint64_t& Name);

// Priority 6: the list kind, then each PGN in 3 bytes: the standard list, then
// the extra one (both zero-terminated; the extra list may be null). At most 74
// PGNs fit in the message; the rest are left out.
void SetN2kPGN126464(tN2kMsg& N2kMsg, unsigned char Destination, tN2kPGNList ListKind,
                     const unsigned long* StandardPGNs, const unsigned long* ExtraPGNs);

// Priority 6, broadcast, 134 bytes: the four texts in 32 bytes each, padded
// with 0xFF (null reads as an empty text).
void SetN2kPGN126996(tN2kMsg& N2kMsg, uint16_t N2kVersion, uint16_t ProductCode, const char* ModelID,
                     const char* SwCode, const char* ModelVersion, const char* ModelSerialCode,
                     unsigned char CertificationLevel, unsigned char LoadEquivalency);
// Each text goes into a caller buffer of the given size, always terminated,
// and ends at the first 0x00 or 0xFF of its field. False unless the message is
// 126996 and holds every field; outputs are untouched for another PGN.
bool ParseN2kPGN126996(const tN2kMsg& N2kMsg, uint16_t& N2kVersion, uint16_t& ProductCode, size_t ModelIDSize,
                       char* ModelID, size_t SwCodeSize, char* SwCode, size_t ModelVersionSize,
                       char* ModelVersion, size_t ModelSerialCodeSize, char* ModelSerialCode,
                       unsigned char& CertificationLevel, unsigned char& LoadEquivalency);

// Priority 6, broadcast: installation description 1, installation description
// 2, manufacturer information, each a variable text cut to 71 characters.
void SetN2kPGN126998(tN2kMsg& N2kMsg, const char* ManufacturerInformation, const char* InstallationDescription1,
                     const char* InstallationDescription2, bool UsePgm = false);
// Each size goes in as the size of its buffer and comes back as the length of
// the text in the message (a null buffer only reads that length). False unless
// the message is 126998 and all three texts read; a text that fails to read
// fails the parse.
bool ParseN2kPGN126998(const tN2kMsg& N2kMsg, size_t& ManufacturerInformationSize, char* ManufacturerInformation,
                       size_t& InstallationDescription1Size, char* InstallationDescription1,
                       size_t& InstallationDescription2Size, char* InstallationDescription2);
