/*
 * Exercises DocImage's ordering of data URLs, replacement under a key, conditional removal, gap
 * handling, unwrapped Base64 and concurrent access. Each test builds its own store.
 */
#include "kyrel/core/DocImage.h"

#include <gtest/gtest.h>

#include <thread>

namespace kyrel {
namespace {

using Urls = std::vector<std::string>;

TEST(DocImage, PagesComeBackAsDataUrlsInKeyOrder) {
    DocImage store;
    EXPECT_EQ(store.getImagesAsBase64(), Urls{});
    // Saved out of key order; the URLs still come back ordered by key.
    store.save(asBytes("back"), 1);
    store.save(asBytes("front"), 0);
    EXPECT_EQ(store.getImagesAsBase64(),
              (Urls{"data:image/jpeg;base64,ZnJvbnQ=", "data:image/jpeg;base64,YmFjaw=="}));

    store.save(asBytes("again"), 0);  // replaces the page under key 0
    EXPECT_EQ(store.count(), 2u);
    EXPECT_EQ(store.page(0), "YWdhaW4=");
}

TEST(DocImage, RemovingASentPageLeavesANewerCaptureInPlace) {
    DocImage store;
    store.setPage(0, "c2VudA==");
    store.setPage(0, "bmV3ZXI=");  // captured again while the first was on its way
    // The stored text no longer matches what was sent, so removal is refused and the newer capture
    // stays.
    EXPECT_FALSE(store.removePage(0, "c2VudA=="));
    EXPECT_EQ(store.page(0), "bmV3ZXI=");
    EXPECT_TRUE(store.removePage(0, "bmV3ZXI="));
    EXPECT_EQ(store.count(), 0u);
    EXPECT_FALSE(store.removePage(0, "bmV3ZXI="));
}

TEST(DocImage, AGapEndsTheList) {
    DocImage onlyOne;
    onlyOne.setPage(1, "AA==");
    // Key 0 is missing, so the list ends before its first entry although count is 1.
    EXPECT_EQ(onlyOne.getImagesAsBase64(), Urls{});

    DocImage gap;
    gap.setPage(0, "AA==");
    gap.setPage(2, "AQ==");
    EXPECT_EQ(gap.getImagesAsBase64(), Urls{"data:image/jpeg;base64,AA=="});
}

TEST(DocImage, LongPagesHaveNoLineBreaks) {
    DocImage store;
    store.save(Bytes(3000, 0xAB), 0);
    const auto urls = store.getImagesAsBase64();
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_EQ(urls[0].find('\n'), std::string::npos);
    // 3000 bytes encode to 3000 / 3 × 4 = 4000 Base64 characters without padding, plus the
    // 23-character prefix.
    EXPECT_EQ(urls[0].size(), 23u + 4000u);
}

TEST(DocImage, ConcurrentWritersAndReaders) {
    DocImage store;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&store, t] {
            for (int i = 0; i < 200; ++i) {
                // Keys cycle through 0..7, so every key in range gets filled and the final list
                // has no gap.
                store.setPage((t * 200 + i) % 8, "AA==");
                (void)store.getImagesAsBase64();
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(store.getImagesAsBase64().size(), 8u);
}

}  // namespace
}  // namespace kyrel
