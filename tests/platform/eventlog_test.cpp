/*
 * Checks the event-log layer. It turns ReportEventW calls into syslog-style lines with an
 * identity, a priority and a message, and hands each line to a sink that can be replaced. The
 * fixture installs Capture as the sink in SetUp and puts the previous sink back in TearDown, so
 * every test sees only its own lines in the captured vector. The tests cover how event types map
 * to priorities, how strings are joined, the rules for registration, and the refusal of bad
 * handles and arguments.
 */
#include "platform/eventlog.h"

#include <syslog.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "row_name.h"

namespace {

struct Captured {
    std::string identity;
    int priority;
    std::string message;
};

// Capture is a free function, so the lines it records go to this global. SetUp empties it before
// each test.
std::vector<Captured> captured;

void Capture(const EventLogLine& line) {
    captured.push_back({line.identity, line.priority, line.message});
}

class EventLog : public testing::Test {
protected:
    void SetUp() override {
        captured.clear();
        // SetEventLogSink returns the sink it replaces. That sink is saved here so TearDown can
        // restore it.
        previous_ = SetEventLogSink(Capture);
    }
    void TearDown() override { SetEventLogSink(previous_); }

private:
    EventLogSink previous_ = nullptr;
};

struct TypeRow {
    const char* name;
    WORD type;
    int priority;
};

class EventTypes : public EventLog, public testing::WithParamInterface<TypeRow> {};

TEST_P(EventTypes, BecomeSyslogPriorities) {
    HANDLE source = RegisterEventSourceW(nullptr, u"Postlane");
    ASSERT_NE(source, nullptr);
    LPCWSTR strings[] = {u"Postlane", u"The message was not sent."};
    // The arguments are the type, category 0, event id 1, no user, two strings and no raw data.
    // Only the type should decide the priority.
    EXPECT_TRUE(ReportEventW(source, GetParam().type, 0, 1, nullptr, 2, 0, strings, nullptr));
    EXPECT_TRUE(DeregisterEventSource(source));
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0].priority, GetParam().priority);
}

// Success and audit success both become LOG_INFO, and audit failure becomes LOG_ERR, the same as
// an error.
INSTANTIATE_TEST_SUITE_P(Table, EventTypes,
                         testing::Values(TypeRow{"error", EVENTLOG_ERROR_TYPE, LOG_ERR},
                                         TypeRow{"warning", EVENTLOG_WARNING_TYPE, LOG_WARNING},
                                         TypeRow{"information", EVENTLOG_INFORMATION_TYPE,
                                                 LOG_INFO},
                                         TypeRow{"success", EVENTLOG_SUCCESS, LOG_INFO},
                                         TypeRow{"audit-success", EVENTLOG_AUDIT_SUCCESS, LOG_INFO},
                                         TypeRow{"audit-failure", EVENTLOG_AUDIT_FAILURE, LOG_ERR}),
                         RowName());

TEST_F(EventLog, TheSourceIsTheIdentityAndTheStringsTheMessage) {
    HANDLE mail = RegisterEventSourceW(nullptr, u"Post\u00e9");
    // An empty server name counts as local, just like null.
    HANDLE other = RegisterEventSourceW(u"", u"Other");
    ASSERT_NE(mail, nullptr);
    ASSERT_NE(other, nullptr);
    LPCWSTR strings[] = {u"Caption", nullptr, u"line 1\nline 2"};
    EXPECT_TRUE(ReportEventW(mail, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 3, 0, strings, nullptr));
    // With no strings the message is empty. The category 7 and id 9 do not appear in it.
    EXPECT_TRUE(ReportEventW(other, EVENTLOG_ERROR_TYPE, 7, 9, nullptr, 0, 0, nullptr, nullptr));
    DeregisterEventSource(mail);
    DeregisterEventSource(other);
    ASSERT_EQ(captured.size(), 2u);
    // The UTF-16 source name becomes UTF-8 identity text, so é turns into the bytes C3 A9.
    EXPECT_EQ(captured[0].identity, "Post\xc3\xa9");
    EXPECT_EQ(captured[0].message, "Caption: : line 1\nline 2");
    EXPECT_EQ(captured[1].identity, "Other");
    EXPECT_EQ(captured[1].message, "");
}

TEST_F(EventLog, RegistrationNeedsALocalNamedSource) {
    // The last error is cleared first, so each check sees only what the registration call sets.
    SetLastError(ERROR_SUCCESS);
    // A remote server name is refused with ERROR_NOT_SUPPORTED. An empty or null source name is
    // refused with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(RegisterEventSourceW(u"mailhost", u"Postlane"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(RegisterEventSourceW(nullptr, u""), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegisterEventSourceW(nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(EventLog, RejectsClosedHandlesAndBadArguments) {
    HANDLE source = RegisterEventSourceW(nullptr, u"Postlane");
    ASSERT_NE(source, nullptr);
    // A type value outside the listed event types is refused.
    EXPECT_FALSE(ReportEventW(source, 3, 0, 1, nullptr, 0, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // A count of two strings with a null array is refused before anything is written.
    EXPECT_FALSE(ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 2, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(DeregisterEventSource(source));

    LPCWSTR strings[] = {u"text"};
    // Once the source is deregistered, the same handle value is invalid for reporting and for a
    // second deregistration.
    EXPECT_FALSE(ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(DeregisterEventSource(source));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(DeregisterEventSource(nullptr));
    // None of the refused calls reached the sink.
    EXPECT_TRUE(captured.empty());
}

} // namespace
