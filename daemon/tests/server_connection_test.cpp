// The real `vesk-run serve` over its socket: the line loop, the method
// switch and concurrent connections.
#include <gtest/gtest.h>

#include "testing/wait.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/daemon_process.hpp"
#include "testing/temp_dir.hpp"

namespace {

using vesk_testing::eventually;

using namespace std::chrono_literals;
using nlohmann::json;
using vesk_testing::DaemonProcess;
using vesk_testing::LineClient;

// Polls `pred` until it holds or a generous deadline passes.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::string kServerInfo = R"("serverInfo":{"name":"vesk-run","version":"0.1.0"})";

std::string initialize_answer(const std::string& id, const std::string& version) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{"capabilities":{"tools":{}},"protocolVersion":")" +
           version + R"(",)" + kServerInfo + "}}";
}

class ServerConnection : public testing::Test {
protected:
    DaemonProcess daemon_;
    LineClient client_{daemon_.socket_path()};
};

TEST_F(ServerConnection, AnswersLineByLine) {
    struct Case {
        std::string line;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})",
         initialize_answer("1", "2025-06-18")},
        {R"({"id":2,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})",
         initialize_answer("2", "2024-11-05")},
        {R"({"id":3,"method":"initialize","params":{"protocolVersion":"1999-01-01"}})",
         initialize_answer("3", "2025-11-25")},
        {R"({"id":4,"method":"initialize","params":{"protocolVersion":20250618}})", initialize_answer("4", "2025-11-25")},
        {R"({"id":5,"method":"initialize"})", initialize_answer("5", "2025-11-25")},
        {R"({"id":6,"method":"initialize","params":["2025-06-18"]})", initialize_answer("6", "2025-11-25")},
        {R"([7,"initialize",{"protocolVersion":"2025-03-26"}])", initialize_answer("7", "2025-03-26")},
        // initialize again changes nothing.
        {R"({"id":"again","method":"initialize","params":{"protocolVersion":"2025-11-25"}})",
         initialize_answer(R"("again")", "2025-11-25")},
        {R"({"jsonrpc":"2.0","id":8,"method":"ping"})",
         R"({"jsonrpc":"2.0","id":8,"error":{"code":-32603,"message":"invalid argument: unknown method: ping"}})"},
        {R"({"id":{"b":1,"a":[true,null]},"method":"Initialize"})",
         R"({"jsonrpc":"2.0","id":{"a":[true,null],"b":1},"error":{"code":-32603,"message":"invalid argument: unknown method: Initialize"}})"},
        {R"({"id":9,"method":"tools/call","params":{"name":"vesk_wait","arguments":{"ms":0}}})",
         R"({"jsonrpc":"2.0","id":9,"result":{"content":[{"text":"{\"success\":true}","type":"text"}]}})"},
        {R"({"id":10,"method":"tools/call","params":{"name":"vesk_nope","arguments":{}}})",
         R"({"jsonrpc":"2.0","id":10,"error":{"code":-32603,"message":"invalid argument: unknown tool: vesk_nope"}})"},
        {R"({"id":11,"method":"tools/call"})",
         R"({"jsonrpc":"2.0","id":11,"error":{"code":-32603,"message":"invalid argument: tool name required"}})"},
        {R"({"id":1})",
         R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"invalid json: missing field `method` at line 1 column 8"}})"},
    };
    for (const auto& c : cases) {
        client_.send_line(c.line);
        EXPECT_EQ(client_.read_line().value_or("<no answer>"), c.answer) << c.line;
    }
    EXPECT_FALSE(contains(daemon_.stderr_text(), "client handler error")) << daemon_.stderr_text();
}

TEST_F(ServerConnection, ToolsListAnswersTheCatalogueBeforeInitialize) {
    client_.send_line(R"({"jsonrpc":"2.0","id":7,"method":"tools/list","params":{"cursor":"x"}})");
    // The catalogue's golden text, with its final line feed.
    std::string tools = vesk_testing::read_file(std::string(VESK_SOURCE_DIR) + "/daemon/tests/golden/tools_list.json");
    ASSERT_FALSE(tools.empty());
    ASSERT_EQ(tools.back(), '\n');
    tools.pop_back();
    EXPECT_EQ(client_.read_line().value_or(""), R"({"jsonrpc":"2.0","id":7,"result":{"tools":)" + tools + "}}");
}

TEST_F(ServerConnection, UnreadableLinesAreAnsweredWithoutId) {
    // Two requests on one line: one answer, and neither runs.
    client_.send_line(R"({"id":1,"method":"initialize"}{"id":2,"method":"initialize"})");
    auto answer = json::parse(client_.read_line().value_or("null"));
    EXPECT_FALSE(answer.contains("id"));
    EXPECT_EQ(answer["error"]["code"], -32700);
    EXPECT_TRUE(contains(answer["error"]["message"], "trailing characters")) << answer;

    // A request split over two lines: two answers.
    client_.send_raw("{\"id\":3,\n\"method\":\"initialize\"}\n");
    for (int i = 0; i < 2; ++i) {
        answer = json::parse(client_.read_line().value_or("null"));
        EXPECT_FALSE(answer.contains("id"));
        EXPECT_EQ(answer["error"]["code"], -32700);
        EXPECT_TRUE(contains(answer["error"]["message"], "invalid json: ")) << answer;
    }
    // A value that is not a request.
    client_.send_line("5");
    answer = json::parse(client_.read_line().value_or("null"));
    EXPECT_FALSE(answer.contains("id"));
    EXPECT_TRUE(contains(answer["error"]["message"], "invalid json: invalid type: integer `5`, expected struct Request"))
        << answer;

    client_.send_line(R"({"id":4,"method":"initialize"})");
    EXPECT_EQ(json::parse(client_.read_line().value_or("null"))["id"], 4);
}

TEST_F(ServerConnection, BlankLinesAndNotificationsGetNoAnswer) {
    client_.send_raw("\n");
    client_.send_raw(" \t  \t\n");
    client_.send_raw("\r\n");
    client_.send_raw("\xC2\xA0\xC2\xA0\n");               // no-break spaces
    client_.send_raw("\xE2\x80\x83\x0B\x0C\xE3\x80\x80\n");  // em space, VT, FF, ideographic space
    client_.send_line(R"({"jsonrpc":"2.0","method":"ping"})");
    client_.send_line(R"({"id":null,"method":"tools/call","params":{"name":"vesk_nope"}})");
    client_.send_line(R"({"method":"tools/call","params":{"name":"vesk_wait"}})");
    client_.send_line(R"({"method":"tools/call","params":{"name":"vesk_wait","arguments":{"ms":0}}})");
    client_.send_line(R"([null,"tools/list"])");
    client_.send_line(R"({"method":"initialize"})");
    // The first answer on the connection is this request's.
    client_.send_line(R"({"id":99,"method":"initialize"})");
    EXPECT_EQ(client_.read_line().value_or(""), initialize_answer("99", "2025-11-25"));
    const std::string err = daemon_.stderr_text();
    EXPECT_FALSE(contains(err, "ping")) << err;
    EXPECT_FALSE(contains(err, "client handler error")) << err;
}

TEST_F(ServerConnection, LastLineWithoutLineFeedIsAnswered) {
    client_.send_raw(R"({"id":5,"method":"initialize"})");
    client_.shutdown_write();
    EXPECT_EQ(client_.read_line().value_or(""), initialize_answer("5", "2025-11-25"));
    EXPECT_TRUE(client_.wait_closed());
}

TEST_F(ServerConnection, HalfClosedClientGetsEveryAnswer) {
    client_.send_raw(R"({"id":1,"method":"tools/call","params":{"name":"vesk_wait","arguments":{"ms":300}}})"
                     "\n"
                     R"({"id":2,"method":"initialize"})"
                     "\n"
                     R"({"id":3,"method":"tools/list"})"
                     "\n");
    client_.shutdown_write();
    for (int id = 1; id <= 3; ++id) {
        auto line = client_.read_line();
        ASSERT_TRUE(line) << "answer " << id;
        EXPECT_EQ(json::parse(*line)["id"], id);
        // A half-closed client has not hung up: its wait runs to the end.
        EXPECT_TRUE(json::parse(*line).contains("result")) << *line;
    }
    EXPECT_TRUE(client_.wait_closed());
}

TEST_F(ServerConnection, LongLinesSpanManyReads) {
    const std::string pad(9 << 20, 'x');
    client_.send_line(R"({"id":1,"method":"tools/call","params":{"name":"vesk_wait","arguments":{"ms":0,"pad":")" +
                      pad + "\"}}}");
    EXPECT_EQ(client_.read_line().value_or(""),
              R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":"{\"success\":true}","type":"text"}]}})");
}

TEST_F(ServerConnection, InvalidUtf8EndsOnlyThatConnection) {
    client_.send_line(R"({"id":1,"method":"initialize"})");
    ASSERT_TRUE(client_.read_line());
    client_.send_raw("{\"id\":2,\"method\":\"\xff\"}\n");
    EXPECT_TRUE(client_.wait_closed());
    const std::string expected =
        "client handler error: invalid argument: read failed: stream did not contain valid UTF-8\n";
    EXPECT_TRUE(eventually([&] { return contains(daemon_.stderr_text(), expected); })) << daemon_.stderr_text();

    LineClient other(daemon_.socket_path());
    other.send_line(R"({"id":3,"method":"initialize"})");
    EXPECT_EQ(other.read_line().value_or(""), initialize_answer("3", "2025-11-25"));
}

TEST_F(ServerConnection, OverlongLineEndsOnlyThatConnection) {
    LineClient other(daemon_.socket_path());
    // One byte beyond 64 MiB, never ending in a line feed.
    client_.send_raw(std::string((std::size_t{64} << 20) + 1, ' '));
    EXPECT_TRUE(client_.wait_closed(60s));
    EXPECT_TRUE(eventually([&] {
        return contains(daemon_.stderr_text(), "client handler error: invalid argument: read failed: line too long\n");
    })) << daemon_.stderr_text();
    other.send_line(R"({"id":3,"method":"initialize"})");
    EXPECT_EQ(other.read_line().value_or(""), initialize_answer("3", "2025-11-25"));
}

TEST_F(ServerConnection, SlowCallDelaysOnlyItsOwnConnection) {
    // Far longer than any answer takes: the other connection's answer must
    // come while this call still runs.
    client_.send_line(R"({"id":1,"method":"tools/call","params":{"name":"vesk_wait","arguments":{"ms":600000}}})");
    client_.send_line(R"({"id":2,"method":"initialize"})");
    LineClient other(daemon_.socket_path());
    other.send_line(R"({"id":3,"method":"initialize"})");
    EXPECT_EQ(other.read_line().value_or(""), initialize_answer("3", "2025-11-25"));
    EXPECT_EQ(client_.read_line(200ms), std::nullopt) << "the waiting connection answered early";
}

TEST_F(ServerConnection, FiftyConnectionsAtOnceGetTheirAnswersInOrder) {
    constexpr int kClients = 50;
    constexpr int kRequests = 6;
    std::vector<std::unique_ptr<LineClient>> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.push_back(std::make_unique<LineClient>(daemon_.socket_path()));
        ASSERT_TRUE(clients.back()->connected());
    }
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c) {
        threads.emplace_back([&, c] {
            std::string batch;
            for (int k = 0; k < kRequests; ++k) {
                int id = c * 100 + k;
                if (k % 3 == 0)
                    batch += R"({"id":)" + std::to_string(id) +
                             R"(,"method":"tools/call","params":{"name":"vesk_wait","arguments":{"ms":)" +
                             std::to_string((c + k) % 7 * 5) + "}}}\n";
                else if (k % 3 == 1)
                    batch += R"({"id":)" + std::to_string(id) + R"(,"method":"initialize"})" "\n";
                else
                    batch += R"({"id":)" + std::to_string(id) + R"(,"method":"nope"})" "\n";
            }
            clients[c]->send_raw(batch);
            for (int k = 0; k < kRequests; ++k) {
                auto line = clients[c]->read_line(60s);
                ASSERT_TRUE(line) << "client " << c << " answer " << k;
                EXPECT_EQ(json::parse(*line)["id"], c * 100 + k);
            }
        });
    }
    for (auto& t : threads) t.join();
}

}  // namespace
