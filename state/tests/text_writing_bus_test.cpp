// The accessible text write against the GTK fixture on a private session
// bus, with SetTextContents refused so that the text goes through DeleteText
// and InsertText: non-ASCII text must arrive whole.
#include "state/src/text_writing.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "state/src/a11y_services.hpp"
#include "testing/session_bus.hpp"
#include "testing/x_server.hpp"

namespace {

using vesk_core::Result;
using vesk_core::Status;
using vesk_state::AtspiNode;
using vesk_state::AtspiObjectRef;
using vesk_state::atspi::Element;

// A live node whose SetTextContents answers false; every other call goes to
// the real node.
class RefusingNode final : public AtspiNode {
public:
    explicit RefusingNode(std::unique_ptr<AtspiNode> real) : real_(std::move(real)) {}
    const AtspiObjectRef& ref() const override { return real_->ref(); }
    Result<std::vector<std::string>> interfaces() const override { return real_->interfaces(); }
    Result<std::uint64_t> state() const override { return real_->state(); }
    Result<std::vector<AtspiObjectRef>> children(std::size_t max) const override { return real_->children(max); }
    Result<std::int32_t> action_count() const override { return real_->action_count(); }
    Result<std::string> action_name(std::int32_t i) const override { return real_->action_name(i); }
    Result<bool> do_action(std::int32_t i) const override { return real_->do_action(i); }
    Result<bool> set_text_contents(std::string_view) const override {
        ++refused;
        return false;
    }
    Result<bool> delete_text(std::int32_t s, std::int32_t e) const override { return real_->delete_text(s, e); }
    Result<bool> insert_text(std::int32_t p, std::string_view t, std::int32_t n) const override {
        return real_->insert_text(p, t, n);
    }
    Result<std::int32_t> character_count() const override { return real_->character_count(); }
    Result<bool> grab_focus() const override { return real_->grab_focus(); }
    static inline int refused = 0;

private:
    std::unique_ptr<AtspiNode> real_;
};

class RefusingServices final : public vesk_state::A11yServices {
public:
    const A11yServices& real = vesk_state::atspi_services();
    Result<std::vector<Element>> walk_tree(std::uint32_t pid) const override { return real.walk_tree(pid); }
    Result<std::unique_ptr<vesk_state::AtspiApplication>> app_accessible(std::uint32_t pid) const override {
        return real.app_accessible(pid);
    }
    Result<std::unique_ptr<AtspiNode>> walk_to_index(const AtspiNode& root, std::uint64_t index) const override {
        auto node = real.walk_to_index(root, index);
        if (!node || !*node) return node;
        return std::unique_ptr<AtspiNode>(new RefusingNode(std::move(*node)));
    }
    Status type_into_editable(std::uint32_t pid, std::string_view text) const override {
        return vesk_state::atspi::type_into_editable(*this, pid, text);
    }
};

std::optional<Element> first_text_field(const std::vector<Element>& elements) {
    for (const auto& e : elements)
        if (e.role == "text" || e.role == "entry") return e;
    return std::nullopt;
}

TEST(TextWritingOnTheBus, ReplacementPathKeepsNonAsciiTextWhole) {
    auto x = vesk_testing::XServer::start();
    auto bus = vesk_testing::SessionBus::start();
    bus->enable_accessibility();
    bus->use_in_this_process();
    auto app = vesk_testing::FixtureApp::start(x->display(), *bus);
    const auto pid = static_cast<std::uint32_t>(app->pid());
    RefusingServices services;

    const std::string texts[] = {"h\xc3\xa9llo w\xc3\xb6rld \xe2\x9c\x93", "", "plain"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        auto walked = services.walk_tree(pid);
        ASSERT_TRUE(walked.ok()) << walked.error().text();
        auto entry = first_text_field(*walked);
        ASSERT_TRUE(entry.has_value());
        const int refused_before = RefusingNode::refused;
        auto status = vesk_state::atspi::set_value(services, pid, entry->index, text);
        ASSERT_TRUE(status.ok()) << status.error().text();
        EXPECT_EQ(RefusingNode::refused, refused_before + 1);

        auto after = services.walk_tree(pid);
        ASSERT_TRUE(after.ok()) << after.error().text();
        auto read_back = first_text_field(*after);
        ASSERT_TRUE(read_back.has_value());
        // An empty text has no value to read.
        EXPECT_EQ(read_back->value.value_or(""), text);
    }

    // The typing fallback takes the same path and focuses the field first.
    auto status = services.type_into_editable(pid, "\xc3\xbc" "ber");
    ASSERT_TRUE(status.ok()) << status.error().text();
    auto after = services.walk_tree(pid);
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(first_text_field(*after)->value, "\xc3\xbc" "ber");
}

}  // namespace
