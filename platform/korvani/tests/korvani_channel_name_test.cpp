// A board channel's identity from its name.
#include <korvani/KorvaniChannelName.h>

#include <gtest/gtest.h>

using namespace Telvaro;

TEST(KorvaniChannelName, InterfaceAndChannel) {
    // The last ':' splits the name, but a ':' with no digits after it, digits followed by a
    // letter, or seven digits (one more than allowed) all leave the whole name as the interface,
    // with channel 0.
    const struct {
        const char* szName;
        const char* szInterface;
        int iChannel;
    } rows[] = {{"span1:5", "span1", 5}, {"b0:ai1:23", "b0:ai1", 23}, {"plain", "plain", 0},
                {"x:", "x:", 0},         {"x:12a", "x:12a", 0},      {"x:1234567", "x:1234567", 0}};
    for (const auto& row : rows) {
        const KorvaniBoardManager::Channel channel = korvaniChannelFromName(row.szName);
        EXPECT_EQ(row.szInterface, channel.getInterfaceName()) << row.szName;
        EXPECT_EQ(row.iChannel, channel.getChannel()) << row.szName;
    }
    EXPECT_EQ("", korvaniChannelFromName(nullptr).getInterfaceName());
}
