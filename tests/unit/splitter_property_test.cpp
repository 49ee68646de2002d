// The one-pass splitter splits exactly as searches of their own from each message's start
// do: the same messages with the same bytes and name parts, told up to the same message
// before a failure, and the same failure at the same place, on random material full of
// the shapes that trip a scanner; and over a stream buffer of any size.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/run_settings.h"
#include "run/name_template.h"
#include "run/run_driver.h"
#include "split/message_splitter.h"
#include "split_reference.h"
#include "test_support.h"

namespace {

std::string random_material(std::mt19937& random)
{
    // wholeInvoice takes pieces 0, 13 and 15 by index: the declaration, the seller's name and the
    // invoice date. A new piece therefore goes at the end, or those indexes must move with it.
    const std::vector<std::string> pieces = {
        "<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?>\r\n",
        "<?xml version='1.0'?>",
        "<?xml-stylesheet href=\"Finvoice.xsl\" type=\"text/xsl\"?>\r\n",
        "<Finvoice Version=\"3.0\">\r\n",
        "<Finvoice>",
        "<Finvoice/>",
        "<Finvoiceack>",
        "<FinvoiceReceiverInfo>\r\n",
        "<Fin\r\nvoiceack>",
        "</Finvoice>",
        "</Finvoice>\r\n",
        "</Finvoiceack>",
        "</FinvoiceReceiverInfo>",
        "<SellerPartyDetails><SellerOrganisationName>Yritys Oy</SellerOrganisationName></SellerPartyDetails>",
        "<SellerPartyDetails><SellerOrganisationName>Toinen</SellerOrganisationName></SellerPartyDetails>",
        "<InvoiceDetails><InvoiceDate Format=\"CCYYMMDD\">20260101</InvoiceDate></InvoiceDetails>\r\n",
        "<BuyerPartyDetails><BuyerOrganisationName>M\xe4kel\xe4</BuyerOrganisationName></BuyerPartyDetails>",
        "<!-- <Finvoiceack> </Finvoice> <?xml version='1.0'?> -->",
        "<!--> <FinvoiceReceiverInfo> -->",
        "<!---->",
        "<![CDATA[<Finvoiceack></Finvoiceack>]]>",
        "<!DOCTYPE Finvoice SYSTEM \"Finvoice.dtd\">\r\n",
        "<SOAP-ENV:Envelope><eb:To>x</eb:To></SOAP-ENV:Envelope>\r\n",
        "text with > and < and \"ISO-8859-15\" ",
        "\r\n",
        "<Finvoice><SellerPartyDetails><SellerOrganisationName>Ilman</SellerOrganisationName></SellerPartyDetails></Finvoice>",
        "<Finvoiceack><A>x</A></Finvoiceack>\r\n",
    };
    // Most pieces are taken at random, but a whole invoice in every fourth piece or so keeps
    // enough files holding messages before their first invalid tag.
    const std::string wholeInvoice = std::string(pieces[0]) + "<Finvoice>" + pieces[13] + pieces[15] + "</Finvoice>\r\n";
    // Both ends are inclusive: with 27 pieces pick gives 0 to 34, and the 8 values from 27 up mean
    // a whole invoice, about 23 percent. The standard leaves the distribution's method to the
    // library, so a failing seed gives the same material again just with the same standard
    // library.
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() + 7);
    std::uniform_int_distribution<int> count(5, 120);
    std::string material;
    int total = count(random);
    for (int index = 0; index < total; ++index) {
        std::size_t piece = pick(random);
        material += (piece >= pieces.size()) ? wholeInvoice : pieces[piece];
    }
    // Now and then a NUL byte late in the file, where only some searches reach it.
    if (random() % 4 == 0 && material.size() > 10) {
        // The range is the last third, so whole messages can stand before the NUL: 300 bytes give
        // offsets 200 to 299. The NUL replaces a byte, so the size stays and a tag may be broken
        // by it.
        std::uniform_int_distribution<std::size_t> late(material.size() * 2 / 3, material.size() - 1);
        material[late(random)] = '\0';
    }
    return material;
}

// What a target records of a split: each message's kind, bytes and name part.
struct Recorded {
    struct Message {
        MessageKind kind;
        std::string bytes;
        std::string namePart;
    };
    std::vector<Message> messages;
    int told = 0;
    bool open = false;
};

// The one static target is shared by all calls and its context is set anew each time, so a
// reference from an earlier call records into the latest Recorded. That record must outlive the
// split, which reaches it through the untyped context.
const SplitTarget& recording_target(Recorded& recorded)
{
    static SplitTarget target;
    target.context = &recorded;
    target.begin = [](void* context, MessageKind kind) {
        auto& record = *static_cast<Recorded*>(context);
        record.messages.push_back(Recorded::Message{kind, "", ""});
        record.open = true;
        return true;
    };
    // A message may come in several portions, so they are appended to the message that begin added
    // last. Without a begin before it, back() on the empty vector would be undefined.
    target.bytes = [](void* context, const unsigned char* bytes, int count) {
        static_cast<Recorded*>(context)->messages.back().bytes.append(reinterpret_cast<const char*>(bytes),
                                                                      static_cast<std::size_t>(count));
        return true;
    };
    target.end = [](void* context, const char* namePart, int length) {
        auto& record = *static_cast<Recorded*>(context);
        record.messages.back().namePart.assign(namePart, static_cast<std::size_t>(length));
        record.open = false;
        return true;
    };
    // Drops the message begun last, so that the part gathered before the split gave it up isn't
    // taken for a message.
    target.abandon = [](void* context) {
        auto& record = *static_cast<Recorded*>(context);
        record.messages.pop_back();
        record.open = false;
    };
    // The count is a running total of the messages released, not a step; it may repeat but must
    // not fall.
    target.tell = [](void* context, int count) {
        auto& record = *static_cast<Recorded*>(context);
        EXPECT_GE(count, record.told) << "the lines are released in order";
        record.told = count;
    };
    return target;
}

// The bytes a message file holds of the message: material[start..end], its labels rewritten
// per chunk of 2009 bytes from its first byte where it has a declaration.
std::string rewritten(const std::string& material, const split_reference::Message& message)
{
    std::string bytes;
    for (std::int64_t at = message.start; at <= message.end; at += 2009) {
        std::string chunk = material.substr(static_cast<std::size_t>(at),
                                            static_cast<std::size_t>(std::min<std::int64_t>(2009, message.end - at + 1)));
        int length = static_cast<int>(chunk.size());
        if (!message.withoutDeclaration) {
            length = rewrite_encoding_labels(reinterpret_cast<unsigned char*>(chunk.data()), length);
        }
        bytes += chunk.substr(0, static_cast<std::size_t>(length));
    }
    return bytes;
}

void prepare_settings()
{
    reset_run_settings();
    apply_defaults();
    for (const KindRow& kind : kKinds) {
        NameTemplate* nameTemplate = template_of(kind.kind);
        if (nameTemplate == nullptr) {
            continue;
        }
        ASSERT_EQ(validate_name_template(nameTemplate->pathCount, nameTemplate->templateText.data()), ResultCode::Ok);
        ASSERT_EQ(split_name_template(nameTemplate->pathCount, nameTemplate->templateText.data(),
                                      nameTemplate->pathOffsets.data()),
                  ResultCode::Ok);
    }
    for (FolderId folder : kOutputFolders) {
        const char* text = "L\\";
        std::memcpy(runSettings.folderText[static_cast<std::size_t>(folder)].data(), text, 3);
        runSettings.prefixLength[static_cast<std::size_t>(folder)] = 2;
    }
}

TEST(SplitterProperty, OnePassSplitsExactlyAsSearchesFromEachMessage)
{
    prepare_settings();
    int withMessages = 0;
    int withFailure = 0;
    int toldBeforeFailure = 0;
    for (unsigned seed = 1; seed <= 2000; ++seed) {
        std::mt19937 random(seed);
        std::string material = random_material(random);
        split_reference::Split expected = split_reference::split(material);
        // Windows of a few bytes up to the product's: the material crosses their edges.
        const std::int64_t windows[] = {16, 61, 700, 1 << 18};
        set_split_window(windows[seed % 4]);
        FileStream stream;
        open_binary_memory(stream, reinterpret_cast<const unsigned char*>(material.data()),
                           static_cast<std::int64_t>(material.size()), "property");
        Recorded recorded;
        SplitResult result = split_source_file(stream, static_cast<std::int64_t>(material.size()), recording_target(recorded));
        bool failed = expected.failure != split_reference::Failure::None;
        ASSERT_EQ(result.told, static_cast<int>(expected.messages.size()))
            << "seed " << seed << " failure " << static_cast<int>(result.failure) << " at " << result.position
            << " messages " << result.messages << " recorded " << recorded.messages.size() << " expected failure "
            << static_cast<int>(expected.failure) << " at " << expected.position;
        ASSERT_GE(recorded.messages.size(), expected.messages.size()) << "seed " << seed;
        for (std::size_t index = 0; index < expected.messages.size(); ++index) {
            const auto& want = expected.messages[index];
            const auto& got = recorded.messages[index];
            ASSERT_EQ(static_cast<int>(got.kind), static_cast<int>(want.kind)) << "seed " << seed << " message " << index;
            ASSERT_EQ(got.bytes, rewritten(material, want)) << "seed " << seed << " message " << index;
            ASSERT_EQ(got.namePart, want.namePart) << "seed " << seed << " message " << index;
        }
        if (!failed) {
            ASSERT_EQ(result.failure, SplitFailure::None) << "seed " << seed;
            ASSERT_EQ(result.messages, static_cast<int>(expected.messages.size())) << "seed " << seed;
        } else {
            SplitFailure want = expected.failure == split_reference::Failure::Nul ? SplitFailure::Nul : SplitFailure::InvalidRoot;
            ASSERT_EQ(result.failure, want) << "seed " << seed;
            ASSERT_EQ(result.position, expected.position) << "seed " << seed;
            toldBeforeFailure += expected.messages.empty() ? 0 : 1;
        }
        withMessages += expected.messages.empty() ? 0 : 1;
        withFailure += failed ? 1 : 0;
    }
    // The material must reach the cases that matter, or the comparison proves little.
    EXPECT_GT(withMessages, 500);
    EXPECT_GT(withFailure, 200);
    EXPECT_GT(toldBeforeFailure, 50);
    set_split_window(1 << 18);
}

// A NUL byte is a failure wherever a search reads it; the file's last byte is read only by a
// search that begins before it, as a range of one byte is not examined.
struct LastByteCase {
    const char* name;
    std::string material;
    SplitFailure failure;
    // Offset of the NUL from the start of the material, or -1 when the split succeeds.
    std::int64_t position;
    int told;  // the messages told before the failure; all of them without one
};

// An invoice whose root holds an empty element of every other kind's root name: the search
// of each kind's root has found one by its end.
std::string message_holding_every_root()
{
    std::string inside;
    for (const KindRow& kind : kKinds) {
        if (kind.kind != MessageKind::Finvoice) {
            inside += "<" + std::string(kind.rootName) + "/>";
        }
    }
    return "<Finvoice>" + inside + "</Finvoice>";
}

// Holds no Finvoiceack or FinvoiceReceiverInfo root, so a search for those runs on past it to the
// end of the material. Its size is also the offset of a NUL appended to it.
const std::string kInvoice = "<?xml version='1.0'?><Finvoice><SellerPartyDetails><SellerOrganisationName>Y"
                             "</SellerOrganisationName></SellerPartyDetails></Finvoice>";

class LastByteNul : public ::testing::TestWithParam<LastByteCase> {};

TEST_P(LastByteNul, IsAFailureOnlyWhereASearchReadsIt)
{
    prepare_settings();
    const LastByteCase& c = GetParam();
    // A window of 16 bytes puts edges inside the longer rows and 1 << 18 holds any row whole; the
    // outcome must be the same.
    for (std::int64_t window : {16, 1 << 18}) {
        set_split_window(window);
        FileStream stream;
        open_binary_memory(stream, reinterpret_cast<const unsigned char*>(c.material.data()),
                           static_cast<std::int64_t>(c.material.size()), "last byte");
        Recorded recorded;
        SplitResult result = split_source_file(stream, static_cast<std::int64_t>(c.material.size()), recording_target(recorded));
        EXPECT_EQ(result.failure, c.failure) << "window " << window;
        EXPECT_EQ(result.told, c.told) << "window " << window;
        if (c.failure == SplitFailure::None) {
            EXPECT_EQ(result.messages, c.told) << "window " << window;
        } else {
            EXPECT_EQ(result.position, c.position) << "window " << window;
        }
        // The row's figures are held against the reference too, so a wrong row can't pass by
        // agreeing with the splitter alone. The position is compared even without a failure, where
        // the reference must also give -1.
        split_reference::Split expected = split_reference::split(c.material);
        EXPECT_EQ(static_cast<int>(expected.messages.size()), c.told) << "the searches agree";
        EXPECT_EQ(expected.position, c.position) << "the searches agree";
    }
    set_split_window(1 << 18);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LastByteNul,
    ::testing::Values(
        LastByteCase{"a_file_of_one_nul", std::string(1, '\0'), SplitFailure::None, -1, 0},
        LastByteCase{"a_nul_after_the_last_message", kInvoice + std::string(1, '\0'), SplitFailure::Nul,
                     static_cast<std::int64_t>(kInvoice.size()), 0},
        LastByteCase{"a_nul_after_the_second_message", kInvoice + kInvoice + std::string(1, '\0'), SplitFailure::Nul,
                     2 * static_cast<std::int64_t>(kInvoice.size()), 0},
        LastByteCase{"one_nul_after_a_declaration", std::string("<?xml version='1.0'?>\0", 22), SplitFailure::None, -1, 0},
        LastByteCase{"a_byte_and_a_nul_after_a_declaration", std::string("<?xml version='1.0'?> \0", 23),
                     SplitFailure::Nul, 22, 0},
        LastByteCase{"one_nul_after_a_root_start_tag_after_a_declaration",
                     std::string("<?xml version='1.0'?><Finvoice>\0", 32), SplitFailure::Nul, 31, 0},
        LastByteCase{"a_declaration_and_a_nul_after_a_message_that_held_every_root",
                     "<?xml version='1.0'?>" + message_holding_every_root() + "<?xml version='1.0'?>" + std::string(1, '\0'),
                     SplitFailure::None, -1, 1},
        LastByteCase{"the_same_but_a_root_kind_not_seen_after_the_message",
                     "<?xml version='1.0'?><Finvoice><Finvoiceack/></Finvoice><?xml version='1.0'?>" + std::string(1, '\0'),
                     SplitFailure::Nul, 77, 0},
        LastByteCase{"one_nul_after_a_root_start_tag_alone", std::string("<Finvoice>\0", 11), SplitFailure::Nul, 10, 0},
        LastByteCase{"a_nul_before_a_root", std::string("ab\0<Finvoice></Finvoice>", 24), SplitFailure::Nul, 2, 0}),
    [](const ::testing::TestParamInfo<LastByteCase>& info) { return std::string(info.param.name); });

}  // namespace
