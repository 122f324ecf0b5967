/*
 * Tests the dump parser on its built-in sample tree, on hand-built dump lines that exercise how
 * depth places each element, on single-line field extraction in ASN1Item, and on real DER bytes
 * versus bytes OpenSSL refuses. The line helper produces text in the dump's column layout, so
 * parseLines and the ASN1Item constructor see the same form they get from parse.
 */
#include "kyrel/chip/SimpleASN1DumpParser.h"

#include <gtest/gtest.h>

#include "kyrel/chip/ChipReaderError.h"

namespace kyrel::nfc {
namespace {

// Every generated line has hl=2 and l=3 whatever the type; primitive lines get a colon before the
// value, constructed lines none, as in the dump.
std::string line(int pos, int depth, bool cons, const char* type, const char* value = "") {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "%5d:d=%-2d hl=2 l=%4d %s: %-18s%s%s", pos, depth, 3,
                  cons ? "cons" : "prim", type, cons ? "" : ":", value);
    return buffer;
}

TEST(SimpleASN1DumpParser, SampleTreeHasFiveSecurityInfos) {
    SimpleASN1DumpParser parser;
    auto root = parser.parseLines(SimpleASN1DumpParser::sampleLines());
    ASSERT_TRUE(root);
    EXPECT_EQ(root->type, "SET");
    EXPECT_EQ(root->length, 758);
    EXPECT_EQ(root->headerLen, 4);
    ASSERT_EQ(root->getNumberOfChildren(), 5);
    // The third security info has two children, the others three.
    const int expected[] = {3, 3, 2, 3, 3};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(root->getChild(i)->type, "SEQUENCE");
        EXPECT_EQ(root->getChild(i)->getNumberOfChildren(), expected[i]);
    }
    const ASN1Item* oid = root->getChild(3)->getChild(0);
    EXPECT_EQ(oid->pos, 719);
    EXPECT_EQ(oid->itemType, "prim");
    EXPECT_EQ(oid->type, "OBJECT");
    EXPECT_EQ(oid->value, "0.4.0.127.0.7.2.2.4.2.4");
    EXPECT_EQ(root->getChild(3)->getChild(2)->value, "0D");
    EXPECT_EQ(oid->parent(), root->getChild(3));
    // Out-of-range indexes on both sides give null rather than throwing.
    EXPECT_EQ(root->getChild(5), nullptr);
    EXPECT_EQ(root->getChild(-1), nullptr);

    const std::string text = parser.test();
    // The printed sample tree has 20 newline-ended lines, the first describing the root with its
    // pos, d, hl and l fields.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 20);
    EXPECT_EQ(text.substr(0, text.find('\n')), "pos:0, d=0, hl=4, l=758: cons: SET ");
}

TEST(SimpleASN1DumpParser, DepthRules) {
    SimpleASN1DumpParser parser;
    // d=0, d=1, d=3: the deeper item goes under the d=1 item.
    auto a = parser.parseLines(
        {line(0, 0, true, "SET"), line(2, 1, true, "SEQUENCE"), line(4, 3, false, "INTEGER", "01")});
    // Depth 3 directly after depth 1 still becomes a child of the depth-1 item, not a new level.
    ASSERT_EQ(a->getNumberOfChildren(), 1);
    EXPECT_EQ(a->getChild(0)->getNumberOfChildren(), 1);

    // d=0, d=1, d=2, d=3, d=1: the last climbs to the root.
    auto b = parser.parseLines({line(0, 0, true, "SET"), line(2, 1, true, "SEQUENCE"),
                                line(4, 2, true, "SEQUENCE"), line(6, 3, false, "NULL"),
                                line(8, 1, false, "INTEGER", "02"), ""});
    ASSERT_EQ(b->getNumberOfChildren(), 2);
    EXPECT_EQ(b->getChild(1)->value, "02");

    // d=1 then d=0: the first is dropped.
    auto c = parser.parseLines({line(0, 1, false, "INTEGER", "01"), line(3, 0, true, "SET")});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->getNumberOfChildren(), 0);

    // Two top-level elements: the second is returned.
    auto d = parser.parseLines({line(0, 0, false, "INTEGER", "01"), line(3, 0, false, "INTEGER", "02")});
    EXPECT_EQ(d->value, "02");

    // An empty line is not a depth-0 element, so a lone depth-1 line gives no root.
    EXPECT_EQ(parser.parseLines({line(0, 1, false, "NULL"), ""}), nullptr);
}

TEST(SimpleASN1DumpParser, LineForms) {
    // The value stops at the next colon: ":a:b" keeps only "a".
    ASN1Item colon("   10:d=1  hl=2 l=   5 prim: UTCTIME           :a:b");
    EXPECT_EQ(colon.type, "UTCTIME");
    EXPECT_EQ(colon.value, "a");

    ASN1Item hex("   12:d=1  hl=2 l=   4 prim: OCTET STRING      [HEX DUMP]:DEADBEEF");
    // The type keeps the bracketed marker and its inner spaces; only the value is taken after the
    // colon.
    EXPECT_EQ(hex.type, "OCTET STRING      [HEX DUMP]");
    EXPECT_EQ(hex.value, "DEADBEEF");

    // Trailing padding is trimmed from the type, and constructed items keep an empty value.
    ASN1Item cons("    4:d=1  hl=2 l=  20 cons: cont [ 0 ]        ");
    EXPECT_EQ(cons.type, "cont [ 0 ]");
    EXPECT_EQ(cons.value, "");

    // "l=inf" leaves length at -1 while the other fields are still read.
    ASN1Item indefinite("    0:d=0  hl=2 l=inf  cons: SEQUENCE");
    EXPECT_EQ(indefinite.depth, 0);
    EXPECT_EQ(indefinite.length, -1);
    EXPECT_EQ(indefinite.itemType, "cons");

    // A line without the expected fields leaves every number at its -1 default.
    ASN1Item garbage("no numbers here");
    EXPECT_EQ(garbage.pos, -1);
    EXPECT_EQ(garbage.depth, -1);
}

TEST(SimpleASN1DumpParser, ParsesDerAndRefusesOtherBytes) {
    SimpleASN1DumpParser parser;
    auto root = parser.parse(fromHex("31143012060A04007F0007020204020202010202010D").value());
    ASSERT_EQ(root->getNumberOfChildren(), 1);
    const ASN1Item* info = root->getChild(0);
    ASSERT_EQ(info->getNumberOfChildren(), 3);
    EXPECT_EQ(info->getChild(0)->value, "0.4.0.127.0.7.2.2.4.2.2");
    EXPECT_EQ(info->getChild(1)->value, "02");
    // pos is the element's byte offset in the input, not its index among siblings.
    EXPECT_EQ(info->getChild(2)->pos, 19);

    try {
        // These bytes are not a complete DER element, so parse must throw OpenSSLError.
        parser.parse(toBytes("\x30\x05\x02"));
        FAIL();
    } catch (const OpenSSLError& e) {
        // The message is matched exactly, double space included.
        EXPECT_STREQ(e.what(), "Unable to parse ASN1  Failed to parse ASN1 Data!");
    }
}

}  // namespace
}  // namespace kyrel::nfc
