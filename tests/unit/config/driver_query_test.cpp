// The burning-drive request against the stand-in driver, loaded by Wine as the
// kernel service MORVO. A driver that can't be started fails these tests.
#include "config/driver_query.h"

#include "support/morvo_service.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using testfiles::NextFreeHandleSlots;

// The driver learns of a close asynchronously: give it a moment.
bool DeviceHandlesAllClosed(const MorvoService& service) {
    // Polls up to 100 times with 20 ms between, so it waits about two seconds before giving up.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (service.OpenHandles() == 0)
            return true;
        Sleep(20);
    }
    return false;
}

class QueryBurningDriveTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(service.Start()); }
    MorvoService service;
};

TEST_F(QueryBurningDriveTest, ReturnsTheDriversByte) {
    // Zero and 0xC4 are no drive letters, yet they must arrive unchanged with a nonzero result:
    // success is told by the return value, never by the byte.
    const unsigned char letters[] = {'E', 'z', 0x00, 0xC4};
    for (unsigned char letter : letters) {
        SCOPED_TRACE(testing::Message() << "byte " << static_cast<int>(letter));
        ASSERT_TRUE(service.SetDriveLetter(letter));
        char drive = '?';
        EXPECT_NE(QueryBurningDrive(&drive), 0);
        // A plain char may be signed, and 0xC4 would then compare as -60, hence the cast.
        EXPECT_EQ(static_cast<unsigned char>(drive), letter);
    }
}

TEST_F(QueryBurningDriveTest, AnswersTheDefaultDriveWhenUnsteered) {
    char drive = '?';
    EXPECT_NE(QueryBurningDrive(&drive), 0);
    EXPECT_EQ(drive, 'E');
}

// What the driver is told to do before the query, and whether it is stopped first.
struct RefusalCase {
    const char* name;
    MorvoService::Mode mode;
    bool stopDriver;
};

TEST_F(QueryBurningDriveTest, GivesZeroAndLeavesTheByteWhenNoByteCameBack) {
    const RefusalCase cases[] = {
        {"request fails", MorvoService::Mode::Fail, false},
        {"success without a byte", MorvoService::Mode::NoByte, false},
        {"driver stopped", MorvoService::Mode::Answer, true},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier case may have left another mode behind, so each one sets the driver up
        // afresh. The single request expected below counts from this set-up.
        ASSERT_TRUE(service.Start());
        // The driver's letter differs from the 'q' preset below, so a byte that slipped through on
        // failure would show.
        ASSERT_TRUE(service.SetDriveLetter('F'));
        ASSERT_TRUE(service.SetMode(c.mode));
        if (c.stopDriver) {
            ASSERT_TRUE(service.Stop());
        }
        char drive = 'q';
        EXPECT_EQ(QueryBurningDrive(&drive), 0);
        EXPECT_EQ(drive, 'q');
        // A stopped driver can't be asked for its counts.
        if (!c.stopDriver) {
            EXPECT_EQ(service.Requests(), 1u) << "the request reached the driver";
            EXPECT_TRUE(DeviceHandlesAllClosed(service));
        }
    }
}

TEST_F(QueryBurningDriveTest, LeavesNoDeviceHandleOpen) {
    // A leaked handle would occupy one of these slots, and the list taken after the two queries
    // would differ.
    const std::vector<HANDLE> before = NextFreeHandleSlots();
    char drive = 0;
    ASSERT_NE(QueryBurningDrive(&drive), 0);
    ASSERT_NE(QueryBurningDrive(&drive), 0);
    EXPECT_EQ(NextFreeHandleSlots(), before);
    EXPECT_EQ(service.Requests(), 2u);
    EXPECT_TRUE(DeviceHandlesAllClosed(service));
    EXPECT_TRUE(service.Stop());
}

} // namespace
