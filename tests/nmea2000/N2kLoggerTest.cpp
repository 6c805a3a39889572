// The NMEA 2000 traffic log keeps nothing: reported messages leave no trace
// on its page, its name or its clearing.
#include "nmea2000/N2kLogger.h"
#include "nmea2000/stack/N2kMsg.h"

#include <gtest/gtest.h>

#include <string>

namespace {
TEST(N2kLoggerTest, ReportedMessages_ChangeNothingObservable)
{
    N2kLogger logger(nullptr);
    const std::string emptyPage = "<HTML><BODY><font size=\"10\" face=\"Courier New\"><table width=\"100%\">"
                                  "</table></font></BODY></HTML>";
    EXPECT_EQ(logger.GetHTMLString(), emptyPage);
    EXPECT_EQ(logger.FileNamePrefix(), "CANbusLog");

    tN2kMsg message;
    message.SetPGN(127250);
    message.AddByte('<');
    for (int i = 0; i < 1000; ++i) {
        message.Source = static_cast<unsigned char>(i);
        logger.StoreSentence(message);
    }
    EXPECT_EQ(logger.GetHTMLString(), emptyPage);
    EXPECT_EQ(logger.FileNamePrefix(), "CANbusLog");
    logger.ClearLoggingMessages();
    EXPECT_EQ(logger.GetHTMLString(), emptyPage);
    EXPECT_EQ(logger.FileNamePrefix(), "CANbusLog");
}
}  // namespace
