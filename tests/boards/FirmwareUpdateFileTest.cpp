// Which update file a board's update opens, and which names and files are
// refused before anything is sent.
#include "boards/FirmwareUpdate.h"
#include "boards/FirmwareUpdateInfo.h"
#include "core/DataElement.h"
#include "support/EventLogWatch.h"
#include "support/FakeConfigManager.h"
#include "support/RecordingBus.h"
#include "support/RecordingSenderFactory.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// The trailing slash lets a file name be appended directly.
std::string Uploads()
{
    return TestHome() + "/autopilot/uploads/";
}

// Byte i is (size + i) mod 256, so files of different sizes differ from their first byte on; trunc
// lets a name be written again.
std::vector<uint8_t> WriteUpload(const std::string& name, std::size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(size + i);
    }
    std::ofstream out(Uploads() + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

class FirmwareUpdateFileTest : public ::testing::Test {
protected:
    // Emptied before each test, so no upload left from an earlier test can satisfy a look-up.
    void SetUp() override
    {
        std::filesystem::remove_all(Uploads());
        std::filesystem::create_directories(Uploads());
    }
};

TEST_F(FirmwareUpdateFileTest, EachBoardOpensItsCodedFileUnderUploads)
{
    // In these cases the stem's two-letter prefix is dropped, the text up to its first '.' is
    // kept, and the board code picks the file's prefix. For example, 0x1800 with "DSpc_1-A.2.3"
    // opens "PCpc_1-A.cry". The setting key matches regardless of case.
    struct Case {
        unsigned short board;
        const char* key;
        std::string stem;
        std::string file;
        std::size_t size;
    };
    // With "BD" in front this stem is 64 characters, the longest accepted; 65 is refused in the
    // next test.
    const std::string longest(62, 'x');
    const Case cases[] = {
        {0x1E00, "BoardUpdateFile", "BDxyz.1", "IFxyz.cry", 31},
        {0x0E00, "BoardUpdateFile", "BDmain", "IFmain.cry", 32},
        {0x1800, "boardupdatefile", "DSpc_1-A.2.3", "PCpc_1-A.cry", 33},
        {0x0101, "BoardUpdateFile", "BDs.1", "SBs.cry", 34},
        {0x0200, "BoardUpdateFile", "BDd.1", "DBd.cry", 35},
        {0x0500, "BoardUpdateFile", "BDw.1", "WBw.cry", 36},
        {0x0A00, "BoardUpdateFile", "BDa.1", "ABa.cry", 37},
        {0x1100, "BoardUpdateFile", "BDk.1", "KZk.cry", 38},
        {0x0600, "DisplayUpdateFile", "DSan.1", "ANan.cry", 39},
        {0x0700, "DisplayUpdateFile", "DSq.1", "Q9q.cry", 40},
        {0x0800, "DisplayUpdateFile", "DSm.1", "MFm.cry", 41},
        {0x2001, "DisplayUpdateFile", "DSabc.2", "PHabc.cry", 42},
        {0x1E00, "BoardUpdateFile", "BD" + longest, "IF" + longest + ".cry", 43},  // 64 characters
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stem);
        const std::vector<uint8_t> bytes = WriteUpload(c.file, c.size);
        FakeConfigManager config;
        config.Set("settings", c.key, c.stem);
        FirmwareUpdateInfo info(c.board, "127.0.0.1", 1);
        ASSERT_TRUE(FirmwareUpdate::OpenFirmwareUpdateFile(info, &config));
        EXPECT_EQ(info.fileSize, static_cast<int64_t>(c.size));
        // 64 bytes is more than the largest case of 43, so one ReadPiece returns the whole file.
        std::vector<uint8_t> read(64);
        ASSERT_EQ(info.ReadPiece(read.data(), read.size()), static_cast<long>(c.size));
        read.resize(c.size);
        EXPECT_EQ(read, bytes);
        EXPECT_TRUE(info.AtEnd());
    }
}

TEST_F(FirmwareUpdateFileTest, RefusedNamesAndFilesEndTheUpdateAtProgressMinusOne)
{
    WriteUpload("IFtest.cry", 30);
    WriteUpload("IFreal.cry", 30);
    // A symlink to a valid upload, a directory, an empty file and a fifo: each has a valid name
    // but must not be opened.
    std::filesystem::create_symlink(Uploads() + "IFreal.cry", Uploads() + "IFlink.cry");
    std::filesystem::create_directory(Uploads() + "IFdir.cry");
    WriteUpload("IFempty.cry", 0);
    ASSERT_EQ(mkfifo((Uploads() + "IFfifo.cry").c_str(), 0600), 0);
    WriteUpload("IFa.cry", 30);
    // 2 + 63 = 65 characters, one over the limit.
    const std::string tooLong = "BD" + std::string(63, 'x');

    struct Case {
        unsigned short board;
        const char* stem;  // nullptr: no setting
        bool homeSet;
        std::string expected;
    };
    // The stem must start with upper-case "BD" here. "BDa/../a.1" is cut at its first '.', leaving
    // "a/" and hence "IFa/.cry". Boards 0x0300 and 0x1F00 get no file prefix and are refused as
    // board types.
    const Case cases[] = {
        {0x1E00, "XXtest.1", true, "Unexpected format in Firmware stem XXtest.1"},
        {0x1E00, "bdtest.1", true, "Unexpected format in Firmware stem bdtest.1"},
        {0x1E00, "BDa/../a.1", true, "Firmware Update: Unable to open file IFa/.cry"},
        {0x1E00, "BDa/b", true, "Firmware Update: Unable to open file IFa/b.cry"},
        {0x1E00, "BDa b", true, "Firmware Update: Unable to open file IFa b.cry"},
        {0x1E00, "BDlink.1", true, "Firmware Update: Unable to open file IFlink.cry"},
        {0x1E00, "BDdir.1", true, "Firmware Update: Unable to open file IFdir.cry"},
        {0x1E00, "BDempty.1", true, "Firmware Update: Unable to open file IFempty.cry"},
        {0x1E00, "BDfifo.1", true, "Firmware Update: Unable to open file IFfifo.cry"},
        {0x1E00, "BDmissing.1", true, "Firmware Update: Unable to open file IFmissing.cry"},
        {0x1E00, tooLong.c_str(), true, "Firmware Update: Unable to open file IF" + std::string(63, 'x') + ".cry"},
        {0x1E00, "BDtest.1", false, "Firmware Update: Unable to open file IFtest.cry"},
        {0x1E00, nullptr, true, "Firmware Update: No Update File Found"},
        {0x1E00, "", true, "Firmware Update: No Update File Found"},
        {0x0300, "BDtest.1", true, "Firmware Update: Unexpected Board Type"},
        {0x1F00, "BDtest.1", true, "Firmware Update: Unexpected Board Type"},
    };
    // Nothing may be sent in any case; this is checked once after the loop.
    RecordingSenderFactory wakeUps;
    const std::string home = TestHome();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stem ? c.stem : "<no setting>");
        FakeConfigManager config;
        if (c.stem) {
            config.Set("settings", "BoardUpdateFile", c.stem);
        }
        RecordingBus bus;
        EventLogWatch log;
        if (!c.homeSet) {
            // Without HOME the uploads directory cannot be found, so even the existing IFtest.cry
            // fails to open.
            unsetenv("HOME");
        }
        // Set at once: an update that got past the file would end at its
        // first pass with progress 0 instead of waiting for a board.
        FirmwareUpdate::UpdateBoard(&config, &bus, c.board, "127.0.0.1", 1, std::make_shared<std::atomic<bool>>(true));
        // Restored at once, before the assertions, so a failed check cannot leave HOME unset for
        // later cases.
        setenv("HOME", home.c_str(), 1);
        // Exactly one item reaches the bus, carrying progress -1.
        EXPECT_EQ(bus.IntegerValues(0x5130), std::vector<int>{-1});
        EXPECT_EQ(bus.Items().size(), 1u);
        // Each message must be logged exactly once per case.
        EXPECT_EQ(log.Count(c.expected), 1) << log.Text();
    }
    EXPECT_TRUE(wakeUps.Packets().empty());
}

}  // namespace
