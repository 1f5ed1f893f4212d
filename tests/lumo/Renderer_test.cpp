// The renderer stand-in: nearest hits, box culling, current objects, front-to-back
// compositing on one context and its transparency cutoff, shadows through transparency, a lit
// plane against its closed form, render elements, registration through a generator, BSDF
// lending and clean failures.
#include <gtest/gtest.h>
#include <atomic>
#include <algorithm>
#include <cmath>
#include <thread>
#include <lumo/BRDFSampler.h>
#include <lumo/BSDFInterface.h>
#include <lumo/LightSampler.h>
#include <lumo/lumalloc.h>
#include <lumostub/RenderHeap.h>
#include <lumostub/Renderer.h>
#include "SceneHelpers.h"
#include "TestPrimitives.h"
#include "WinThreadManager.h"

using namespace lumotest;
using LumoUtils::Vector;
using LumoUtils::simd::Color3f;

namespace {
// Given to a card as its typeId, this makes the card the context's current object while it is
// being shaded. A card left with its default type gives null there.
const uint32_t kVolumeType = 0x4F5A2931u;

// A card facing the front camera: x, z in [-s, s], front face at y.
Card* frontCard(float y, float s = 3) { return new Card(Vector(-s, y, -s), Vector(s, y + 0.1f, s)); }

// Checks red, green and blue only. Tests that care about alpha read the fourth float of the pixel
// themselves.
void expectPixel(const lumostub::Image& im, int x, int y, float r, float g, float b, float tol = 1e-5f) {
  const float* p = im.pixel(x, y);
  EXPECT_NEAR(p[0], r, tol) << "pixel " << x << "," << y;
  EXPECT_NEAR(p[1], g, tol) << "pixel " << x << "," << y;
  EXPECT_NEAR(p[2], b, tol) << "pixel " << x << "," << y;
}
}  // namespace

TEST(Renderer, NearestHitAmongOverlappingPrimitives) {
  // frontCard returns a new card that the caller owns. With the camera at y = -10 the front faces
  // lie 12, 10 and 9 away, and the cards are registered in yet another order, so neither the first
  // nor the last one registered is the right answer.
  std::unique_ptr<Card> far(frontCard(2)), mid(frontCard(0)), near(frontCard(-1));
  far->color = Color3f(1, 0, 0);
  mid->color = Color3f(0, 1, 0);
  near->color = Color3f(0, 0, 1);
  lumostub::Renderer r;
  setSize(r, 1, 1);
  r.setCamera(frontCamera());
  for (Card* c : {mid.get(), far.get(), near.get()}) r.addGenerator(c);
  ASSERT_TRUE(r.render(nullptr)) << r.lastError();
  expectPixel(r.beauty(), 0, 0, 0, 0, 1);
  // The nearest card is opaque, so the ray ends there and the cards behind it must not be shaded
  // at all, not merely be hidden in the result.
  EXPECT_TRUE(far->seenShade.empty());
  EXPECT_TRUE(mid->seenShade.empty());
}

TEST(Renderer, NoIntersectWhenTheRayMissesThePrimitivesBox) {
  std::unique_ptr<Card> hidden(frontCard(0)), shown(frontCard(2));
  // Only the reported box moves; the card itself still stands in front of the green one. If the
  // renderer asked it for a hit in spite of the box, the count below would not be zero.
  hidden->bounds = LumoUtils::Box(Vector(50, 0, 50), Vector(51, 1, 51));  // box away from the view
  hidden->color = Color3f(1, 0, 0);
  shown->color = Color3f(0, 1, 0);
  lumostub::Renderer r;
  setSize(r, 4, 4);
  r.setCamera(frontCamera());
  r.addGenerator(hidden.get());
  r.addGenerator(shown.get());
  ASSERT_TRUE(r.render(nullptr)) << r.lastError();
  EXPECT_EQ(hidden->intersects.load(), 0);
  EXPECT_GT(shown->intersects.load(), 0);
  expectPixel(r.beauty(), 1, 1, 0, 1, 0);
}

TEST(Renderer, CurrentObjectIsTheVolumeOnItsHitAndNullOnThePlane) {
  // A see-through volume-family card, an ordinary card beside it, the plane behind both, and
  // a card that only shadow rays see, to read the contexts spawned from the plane.
  std::unique_ptr<Card> volume(new Card(Vector(-3, -2, -3), Vector(0, -1.9f, 3)));
  std::unique_ptr<Card> plain(new Card(Vector(0, -2, -3), Vector(3, -1.9f, 3)));
  // The blocker spans z = 8 to 8.1, between the plane at z = -1 and the light at z = 10, and is
  // wide enough for the shadow rays to cross it. It is fully transparent, so it records contexts
  // without darkening anything.
  std::unique_ptr<Card> blocker(new Card(Vector(-100, -100, 8), Vector(100, 100, 8.1f)));
  volume->typeId = kVolumeType;
  volume->transparency = Color3f(1, 1, 1, 1);
  plain->transparency = Color3f(1, 1, 1, 1);
  blocker->shadowOnly = true;
  blocker->transparency = Color3f(1, 1, 1, 1);
  lumostub::Renderer r;
  setSize(r, 8, 8);
  lumostub::CameraSetup cam;
  cam.position = Vector(0, -10, 5);
  cam.target = Vector(0, 0, 0);
  cam.fov = 1.2f;
  r.setCamera(cam);
  r.setGroundPlane(lumostub::GroundPlane{true, -1, Color3f(0.5f, 0.5f, 0.5f)});
  r.addLight(lumostub::PointLight{Vector(0, 0, 10), Color3f(1, 1, 1), 50});
  for (Card* c : {volume.get(), plain.get(), blocker.get()}) r.addGenerator(c);
  ASSERT_TRUE(r.render(nullptr)) << r.lastError();

  ASSERT_FALSE(volume->seenShade.empty());
  for (auto& s : volume->seenShade) EXPECT_EQ(s.current, volume.get());
  ASSERT_FALSE(plain->seenShade.empty());
  for (auto& s : plain->seenShade) EXPECT_EQ(s.current, nullptr);
  // Shadow rays from the plane: spawned with no current object (their first search), from a
  // context whose current object is null on the plane (even after the same ray passed the
  // volume).
  int first = 0;
  for (auto& s : blocker->seenIntersect) {
    EXPECT_TRUE(s.hasPrevious);
    EXPECT_EQ(s.previousCurrent, nullptr);
    // A search that starts further along the ray follows a hit on some see-through card. Only
    // searches that start at the plane itself are held to a null current object.
    if (s.tMin > 0.01f) continue;
    ++first;
    EXPECT_EQ(s.current, nullptr);
  }
  // Without this the loop could pass by never meeting a first search.
  EXPECT_GT(first, 0);
}

TEST(Renderer, KnownTransparenciesCompositeFrontToBackOnOneContext) {
  // The hits lie at distances 8, 10 and 12 from the camera. In red the sum is 0.1 + 0.5 * 0.4 +
  // 0.25 * 0.3 = 0.375; in green it is 0.2 + 0.025 + 0.075 = 0.3.
  std::unique_ptr<Card> a(frontCard(-2)), b(frontCard(0)), c(frontCard(2));
  a->color = Color3f(0.1f, 0.2f, 0.3f);
  a->transparency = Color3f(0.5f, 0.25f, 0.8f);
  b->color = Color3f(0.4f, 0.1f, 0.2f);
  b->transparency = Color3f(0.5f, 0.5f, 0.1f);
  c->color = Color3f(0.3f, 0.6f, 0.9f);
  c->transparency = Color3f(0, 0, 0);
  lumostub::Renderer r;
  setSize(r, 1, 1);
  r.setCamera(frontCamera());
  for (Card* k : {c.get(), a.get(), b.get()}) r.addGenerator(k);
  ASSERT_TRUE(r.render(nullptr)) << r.lastError();
  // c1 + t1 c2 + t1 t2 c3 per channel; alpha 1 - t1 t2 t3 averaged.
  expectPixel(r.beauty(), 0, 0, 0.1f + 0.5f * 0.4f + 0.25f * 0.3f, 0.2f + 0.25f * 0.1f + 0.125f * 0.6f,
              0.3f + 0.8f * 0.2f + 0.08f * 0.9f);
  // The last card lets nothing through, so the product of the three transparencies is 0 in every
  // channel and alpha is exactly covered.
  EXPECT_NEAR(r.beauty().pixel(0, 0)[3], 1.0f, 1e-6f);

  // One context shades all three hits; each intersection starts where the previous hit was.
  ASSERT_EQ(a->seenShade.size(), 1u);
  ASSERT_EQ(b->seenShade.size(), 1u);
  ASSERT_EQ(c->seenShade.size(), 1u);
  EXPECT_EQ(a->seenShade[0].context, b->seenShade[0].context);
  EXPECT_EQ(b->seenShade[0].context, c->seenShade[0].context);
  std::vector<float> mins;
  // The farthest card is used as the witness: it lies beyond the other two hits, so it is tested
  // in all three searches and its records show where each one began.
  for (auto& s : c->seenIntersect) {
    EXPECT_EQ(s.context, a->seenShade[0].context);
    mins.push_back(s.tMin);
  }
  ASSERT_EQ(mins.size(), 3u);  // the last search stops at c, which is opaque
  EXPECT_FLOAT_EQ(mins[0], 0);
  EXPECT_FLOAT_EQ(mins[1], 8);
  EXPECT_FLOAT_EQ(mins[2], 10);
}

TEST(Renderer, TheTransparencyCutoffStopsARayOnceEveryChannelIsBelowIt) {
  // Transparency after a: (0.5, 0.25, 0.8); after b: (0.25, 0.125, 0.08).
  const Color3f ca(0.1f, 0.2f, 0.3f), cb(0.4f, 0.1f, 0.2f), cc(0.3f, 0.6f, 0.9f);
  const Color3f ta(0.5f, 0.25f, 0.8f), tb(0.5f, 0.5f, 0.1f);
  // The ray stops when its largest channel is strictly below the cutoff. After the first card that
  // channel is blue at 0.8, after the second it is red at 0.25. So 0.25 still reaches the third
  // card, 0.2500001 stops after the second, 0.79 lets the second be shaded, and 0.8000001 stops
  // after the first.
  const struct {
    float cutoff;
    int hits;  // cards shaded, front to back
  } cases[] = {{0.0f, 3}, {0.25f, 3}, {0.2500001f, 2}, {0.79f, 2}, {0.8000001f, 1}};
  for (const auto& k : cases) {
    std::unique_ptr<Card> a(frontCard(-2)), b(frontCard(0)), c(frontCard(2));
    a->color = ca;
    a->transparency = ta;
    b->color = cb;
    b->transparency = tb;
    c->color = cc;
    c->transparency = Color3f(0, 0, 0);
    lumostub::Renderer r;
    setSize(r, 1, 1);
    r.settings().transparencyCutoff = k.cutoff;
    r.setCamera(frontCamera());
    for (Card* q : {c.get(), a.get(), b.get()}) r.addGenerator(q);
    ASSERT_TRUE(r.render(nullptr)) << r.lastError();
    // The expected colour is cut off in the same way: a card that is not shaded adds no term, so
    // the sum for two hits ends with ta * cb.
    const Color3f t2 = ta * tb;
    Color3f expect = ca;
    if (k.hits > 1) expect += ta * cb;
    if (k.hits > 2) expect += t2 * cc;
    SCOPED_TRACE(k.cutoff);
    expectPixel(r.beauty(), 0, 0, expect.r, expect.g, expect.b);
    EXPECT_EQ(b->seenShade.size(), k.hits > 1 ? 1u : 0u);
    EXPECT_EQ(c->seenShade.size(), k.hits > 2 ? 1u : 0u);
  }
}

// A see-through card whose shading turns the ray it shades towards turnTo.
struct TurningCard : Card {
  struct Turn : LumoUtils::Shadeable {
    explicit Turn(TurningCard& c) : card(c) {}
    void shade(LumoUtils::LumoContext& context) override {
      context.resultColor = card.color;
      // Full transparency lets the ray go on after this hit, so that the new direction has
      // something to act on.
      context.resultTransparency = context.resultAlphaTransparency = Color3f(1, 1, 1, 1);
      // Both fields are set because the context holds the direction twice. turnTo must therefore
      // have unit length, which the test ensures with normalize.
      context.rayDirection = context.unitDirection = card.turnTo;
    }
    TurningCard& card;
  };
  using Card::Card;
  LumoUtils::Shadeable* getShadeable() override { return &turn; }
  Vector turnTo{0, 0, 0};
  // Binds the shadeable to the card that contains it. The reference is taken while the card is
  // still being constructed and is first used in shade.
  Turn turn{*this};
};

TEST(Renderer, ARayTurnedByItsShaderIsSearchedOnAlongItsNewPath) {
  // The turn sends the ray from the hit at distance 8 towards +x +y: it meets the side card
  // (entered at y = -4, x = 6) and no longer the card behind the first.
  std::unique_ptr<TurningCard> turning(new TurningCard(Vector(-3, -2, -3), Vector(3, -1.9f, 3)));
  std::unique_ptr<Card> side(new Card(Vector(4, -4, -1), Vector(10, -3.9f, 1)));
  std::unique_ptr<Card> behind(frontCard(2));
  turning->color = Color3f(0.25f, 0, 0);
  // The ray keeps its origin at (0, -10, 0) and its search start of 8; only the direction changes.
  // Along (1, 1, 0) it is at y = -4 when x = 6, at distance 6 * sqrt(2), about 8.49, which is past
  // 8 and inside the side card. At y = 2 it has x = 12, far outside the card behind, which ends at
  // x = 3.
  turning->turnTo = LumoUtils::normalize(Vector(1, 1, 0));
  side->color = Color3f(0, 0.5f, 0);
  behind->color = Color3f(0, 0, 1);
  lumostub::Renderer r;
  setSize(r, 1, 1);
  r.setCamera(frontCamera());
  // The cast gives the braced list a single element type; without it the list would mix two
  // pointer types and not compile.
  for (Card* c : {static_cast<Card*>(turning.get()), side.get(), behind.get()}) r.addGenerator(c);
  ASSERT_TRUE(r.render(nullptr)) << r.lastError();
  expectPixel(r.beauty(), 0, 0, 0.25f, 0.5f, 0);
  ASSERT_EQ(side->seenShade.size(), 1u);
  EXPECT_TRUE(behind->seenShade.empty());
}

TEST(Renderer, ManyPrimitivesCompositeInDistanceOrderWhateverTheirRegistrationOrder) {
  // 24 see-through cards one behind the other, registered from the far end: the result is
  // the sum over the cards of each one's colour times the transparencies in front of it.
  const int n = 24;
  std::vector<std::unique_ptr<Card>> cards;
  for (int i = 0; i < n; ++i) {
    // The fronts run from y = -5 to y = 6.5 in steps of 0.5. Each card is 0.1 thick, so no two of
    // them overlap and the distance order is unambiguous.
    cards.emplace_back(frontCard(-5 + 0.5f * float(i)));
    cards.back()->color = Color3f(0.01f * float(i + 1), 0.02f, 0.005f * float(n - i));
    cards.back()->transparency = Color3f(0.9f, 0.8f, 0.95f);
  }
  lumostub::Renderer r;
  setSize(r, 1, 1);
  r.setCamera(frontCamera());
  for (int i = n; i-- > 0;) r.addGenerator(cards[size_t(i)].get());
  ASSERT_TRUE(r.render(nullptr)) << r.lastError();
  // The reference sum is kept in double so that its own rounding over 24 steps stays far below the
  // tolerance of the pixel check.
  double e[3] = {0, 0, 0}, t[3] = {1, 1, 1};
  for (int i = 0; i < n; ++i) {
    const Color3f& c = cards[size_t(i)]->color;
    const double ci[3] = {c.r, c.g, c.b}, ti[3] = {0.9, 0.8, 0.95};
    for (int k = 0; k < 3; ++k) {
      e[k] += t[k] * ci[k];
      t[k] *= ti[k];
    }
    // The transparency cutoff must not end this ray early. In front of the last card blue is still
    // 0.95 to the power 23, about 0.31, although green has fallen below 0.01.
    EXPECT_EQ(cards[size_t(i)]->seenShade.size(), 1u) << "card " << i;
  }
  expectPixel(r.beauty(), 0, 0, float(e[0]), float(e[1]), float(e[2]));
}

TEST(Renderer, ShadingContextsCarryTheCameraFrame) {
  std::unique_ptr<Card> card(frontCard(0));
  lumostub::Renderer r;
  setSize(r, 1, 1);
  r.setCamera(frontCamera());  // from (0, -10, 0) towards the origin, z up
  r.addGenerator(card.get());
  ASSERT_TRUE(r.render(nullptr)) << r.lastError();
  ASSERT_EQ(card->seenShade.size(), 1u);
  const Card::Seen& s = card->seenShade[0];
  const LumoUtils::CameraParams& cam = r.core().getCameraParams();
  // The order is right, up, view. The third axis points from the camera into the scene, here along
  // +y, not back towards the viewer.
  const Vector expected[3] = {Vector(1, 0, 0), Vector(0, 0, 1), Vector(0, 1, 0)};
  const Vector seen[3] = {s.right, s.up, s.view};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(seen[i].x, expected[i].x, 1e-6f);
    EXPECT_NEAR(seen[i].y, expected[i].y, 1e-6f);
    EXPECT_NEAR(seen[i].z, expected[i].z, 1e-6f);
    // The dot product of two unit vectors is 1 only when they point the same way, so this catches
    // a flipped axis as well as a wrong one.
    EXPECT_NEAR(LumoUtils::dot(cam.axes[i], expected[i]), 1.0f, 1e-6f);
  }
}

struct LitPlaneCase {
  float transmittance;  // of a card between the plane and the light that only shadows see
  bool gi;
};

// By field: gtest's byte dump of the struct would read its padding.
static void PrintTo(const LitPlaneCase& k, std::ostream* os) {
  *os << "transmittance " << k.transmittance << (k.gi ? ", gi" : "");
}

class LitPlane : public ::testing::TestWithParam<LitPlaneCase> {};

TEST_P(LitPlane, MatchesTheClosedFormPerPixel) {
  const LitPlaneCase k = GetParam();
  const int w = 24, h = 16;
  const float intensity = 40, height = 0;
  const Vector lightPos(1, 2, 5);
  const Color3f albedo(0.8f, 0.5f, 0.25f);
  const Color3f gi(0.1f, 0.2f, 0.3f);
  lumostub::Renderer r;
  setSize(r, w, h);
  const lumostub::CameraSetup cam = topCamera();
  r.setCamera(cam);
  r.setGroundPlane(lumostub::GroundPlane{true, height, albedo});
  r.addLight(lumostub::PointLight{lightPos, Color3f(1, 1, 1), intensity});
  r.settings().giOn = k.gi;
  r.settings().giIrradiance = gi;
  // The filter lies between the plane at 0 and the light at z = 5, so each shadow ray from the
  // plane crosses it. Being shadowOnly, it does not appear in the picture.
  std::unique_ptr<Card> filter(new Card(Vector(-100, -100, 4.4f), Vector(100, 100, 4.5f)));
  filter->shadowOnly = true;
  filter->transparency = Color3f(k.transmittance);
  // With a transmittance of 1 the card is left out altogether, so those cases check the light with
  // nothing in its way.
  if (k.transmittance < 1) r.addGenerator(filter.get());
  ASSERT_TRUE(r.render(nullptr)) << r.lastError();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const Vector d = pixelDirection(cam, w, h, x, y);
      // Solves position.z + t * d.z = height for the point on the plane. The direction need not
      // have unit length, because t is used just to find that point.
      const float t = (height - cam.position.z) / d.z;
      const Vector p = cam.position + d * t;
      const Vector toLight = lightPos - p;
      const float dist = LumoUtils::length(toLight);
      // A diffuse surface under a point light: intensity times the cosine over the squared
      // distance, divided by pi. Straight below the light the distance is 5 and the cosine 1, so
      // 40 / 25 / pi is about 0.509, and red with albedo 0.8 comes to about 0.407.
      const float e = k.transmittance * intensity * (toLight.z / dist) / (dist * dist) / 3.14159265f;
      // The constant irradiance is multiplied by the albedo without a division by pi, and the
      // filter does not weaken it because it is not traced as a shadow. For red it adds 0.8 * 0.1
      // = 0.08.
      const float gr = k.gi ? 1.0f : 0.0f;
      const float* px = r.beauty().pixel(x, y);
      // The tolerance grows with the pixel's value, and the small constant keeps it above zero for
      // dark pixels.
      EXPECT_NEAR(px[0], albedo.r * (e + gr * gi.r), 2e-4f * px[0] + 1e-6f) << x << "," << y;
      EXPECT_NEAR(px[1], albedo.g * (e + gr * gi.g), 2e-4f * px[1] + 1e-6f) << x << "," << y;
      EXPECT_NEAR(px[2], albedo.b * (e + gr * gi.b), 2e-4f * px[2] + 1e-6f) << x << "," << y;
      EXPECT_FLOAT_EQ(px[3], 1.0f);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LitPlane,
                         ::testing::Values(LitPlaneCase{1, false}, LitPlaneCase{0.25f, false},
                                           LitPlaneCase{1, true}, LitPlaneCase{0.5f, true}));

TEST(Renderer, ShadowsOffIgnoresBlockers) {
  lumostub::Renderer r;
  setSize(r, 2, 2);
  r.setCamera(topCamera());
  r.setGroundPlane(lumostub::GroundPlane{true, 0, Color3f(1, 1, 1)});
  // An irradiance of pi cancels the division by pi of a diffuse surface, so a white plane facing
  // the light gives exactly 1.
  r.addLight(lumostub::DistantLight{Vector(0, 0, -1), Color3f(1, 1, 1), 3.14159265f});
  std::unique_ptr<Card> blocker(new Card(Vector(-100, -100, 4.4f), Vector(100, 100, 4.5f)));
  blocker->shadowOnly = true;
  r.addGenerator(blocker.get());
  ASSERT_TRUE(r.render(nullptr));
  expectPixel(r.beauty(), 0, 0, 0, 0, 0);
  // The same renderer is used again, so the setting has to be read at each render. The ray count
  // must start over too: the black pixel of the first render came from shadow rays.
  r.settings().shadows = false;
  ASSERT_TRUE(r.render(nullptr));
  expectPixel(r.beauty(), 0, 0, 1, 1, 1);  // albedo 1 under irradiance pi, straight down
  EXPECT_EQ(r.stats().shadowRays, 0);
}

TEST(Renderer, AnElementGetsItsChannelWeightedByWhatLiesInFront) {
  std::unique_ptr<Card> front(frontCard(-2)), back(frontCard(0));
  // Half of the back card's channel value gets through, so (0.2, 0.4, 0.6) arrives in its elements
  // as (0.1, 0.2, 0.3).
  front->transparency = Color3f(0.5f, 0.5f, 0.5f);
  back->channelId = 129;
  back->secondChannelId = 115;
  back->channelValue = LumoUtils::Color(0.2f, 0.4f, 0.6f);
  lumostub::Renderer r;
  setSize(r, 3, 1);
  r.setCamera(frontCamera());
  // No card writes channel 130, so this element must stay black. It is added first, which makes
  // the indices below 0 for it, 1 for 129 and 2 for 115.
  r.addRenderElement(130, "other");
  r.addRenderElement(129, "mine");
  r.addRenderElement(115, "second");
  r.addGenerator(front.get());
  r.addGenerator(back.get());
  ASSERT_TRUE(r.render(nullptr)) << r.lastError();
  ASSERT_EQ(r.elementCount(), 3);
  expectPixel(r.element(1), 1, 0, 0.1f, 0.2f, 0.3f);
  expectPixel(r.element(2), 1, 0, 0.1f, 0.2f, 0.3f);
  expectPixel(r.element(0), 1, 0, 0, 0, 0);
  // The pointers are compared, so the interface must be the core's own list and not a copy of it.
  EXPECT_EQ(r.core().newInterface(LumoUtils::kIdRenderElementList), &r.core().elements);
  EXPECT_EQ(r.core().elements.findRenderElementByType(129)->getName(), std::string("mine"));
}

TEST(Renderer, PrimitiveRegisteredThroughItsGeneratorIsHitAndRemoved) {
  OwnedCard card(Vector(-3, 0, -3), Vector(3, 0.1f, 3));
  card.color = Color3f(0.25f, 0.5f, 0.75f);
  CardGenerator gen(card);
  lumostub::Renderer r;
  setSize(r, 1, 1);
  r.setCamera(frontCamera());
  r.addGenerator(&gen);
  // Registration takes place inside addGenerator, before any render, and sets the card's owner.
  // removeGenerator has to undo both.
  ASSERT_EQ(r.primitiveCount(), 1);
  EXPECT_EQ(card.owner, &gen);
  ASSERT_TRUE(r.render(nullptr));
  expectPixel(r.beauty(), 0, 0, 0.25f, 0.5f, 0.75f);
  EXPECT_EQ(gen.records, 1);
  r.removeGenerator(&gen);
  EXPECT_EQ(r.primitiveCount(), 0);
  EXPECT_EQ(card.owner, nullptr);
  // Renders once more to show that the removed card is gone from the search itself and not just
  // from the count.
  ASSERT_TRUE(r.render(nullptr));
  expectPixel(r.beauty(), 0, 0, 0, 0, 0);
}

namespace {
// Offers no BRDF and counts how often its transparency is asked for. A plain int is enough because
// the tests that use it render without a thread manager.
struct CountingBSDF : LumoUtils::BSDFSampler {
  LumoUtils::BRDFSampler* getBRDF() override { return nullptr; }
  Color3f getBSDFTransparency(const LumoUtils::LumoContext&) override { ++asked; return Color3f(0.0f); }
  int asked = 0;
};
// Lends the same BSDF object for every request and counts loans and returns apart, so a loan that
// never comes back shows up as a difference. The thread is noted at the loan and compared at the
// return.
struct LendingShader : LumoUtils::BSDFInterface {
  LumoUtils::BSDFSampler* newBSDF(LumoUtils::LumoContext&) override {
    ++lent;
    thread = std::this_thread::get_id();
    return &bsdf;
  }
  void deleteBSDF(LumoUtils::LumoContext&, LumoUtils::BSDFSampler* b) override {
    EXPECT_EQ(b, &bsdf);
    EXPECT_EQ(thread, std::this_thread::get_id());
    ++returned;
  }
  CountingBSDF bsdf;
  int lent = 0, returned = 0;
  std::thread::id thread;
};
}  // namespace

TEST(Renderer, HitLendsItsBSDFOnTheShadingThread) {
  std::unique_ptr<Card> card(frontCard(0));
  LendingShader lend;
  card->shader.addInterface(&lend, false);
  lumostub::Renderer r;
  setSize(r, 2, 2);
  r.setCamera(frontCamera());
  r.addGenerator(card.get());
  ASSERT_TRUE(r.render(nullptr));
  // Four pixels with one sample each make four hits, and each hit takes one loan, asks once and
  // gives it back.
  EXPECT_EQ(lend.lent, 4);
  EXPECT_EQ(lend.returned, 4);
  EXPECT_EQ(lend.bsdf.asked, 4);
  EXPECT_EQ(r.stats().bsdfLent, 4);
  // The lender is declared after the card and is destroyed before it, so it must be taken out of
  // the card's shader first.
  card->shader.removeInterface(&lend);
}

namespace {
// Counts down to the request to refuse. With n = 2 the first call leaves 1 and passes, the second
// reaches 0 and is refused, and the third leaves -1 and passes, so a single request fails.
struct RefuseNth {
  int n;
  static bool hook(size_t, void* user) { return --static_cast<RefuseNth*>(user)->n == 0; }
};
}  // namespace

TEST(Renderer, EachHitAlongARayLendsTheBSDFOfItsOwnShadeable) {
  // Three see-through cards on one ray: the first and the last lend, the middle one has no
  // BSDF interface.
  std::unique_ptr<Card> a(frontCard(-2)), b(frontCard(0)), c(frontCard(2));
  LendingShader lendA, lendC;
  a->shader.addInterface(&lendA, false);
  c->shader.addInterface(&lendC, false);
  for (Card* k : {a.get(), b.get(), c.get()}) k->transparency = Color3f(1, 1, 1, 1);
  lumostub::Renderer r;
  setSize(r, 1, 1);
  r.setCamera(frontCamera());
  for (Card* k : {c.get(), b.get(), a.get()}) r.addGenerator(k);
  ASSERT_TRUE(r.render(nullptr)) << r.lastError();
  // The middle card is shaded like the others; what it lacks is just the interface that lends.
  ASSERT_EQ(b->seenShade.size(), 1u);
  EXPECT_EQ(lendA.lent, 1);
  EXPECT_EQ(lendC.lent, 1);
  EXPECT_EQ(lendC.returned, 1);
  // Two loans for three hits: the middle hit must not borrow again from the first card, although
  // the same ray has just passed it.
  EXPECT_EQ(r.stats().bsdfLent, 2);
  a->shader.removeInterface(&lendA);
  c->shader.removeInterface(&lendC);
}

TEST(Renderer, AHitWhoseShadingLeavesNoShadeableLendsNoBSDF) {
  // Behind a see-through card that lends, a card whose shading hands the context a surface
  // without a shadeable.
  struct Handover : LumoUtils::Shadeable {
    void shade(LumoUtils::LumoContext& context) override {
      context.resultColor = Color3f(0.5f, 0.25f, 0.125f);
      context.resultTransparency = context.resultAlphaTransparency = Color3f(0.0f);
      // The empty record replaces the surface after the results are set, so the renderer finds a
      // finished colour but no shadeable to ask for a BSDF.
      context.setSurface(LumoUtils::SurfaceRecord(), 2);
    }
  };
  struct HandoverCard : Card {
    using Card::Card;
    LumoUtils::Shadeable* getShadeable() override { return &handover; }
    Handover handover;
  };
  std::unique_ptr<Card> front(frontCard(-2));
  std::unique_ptr<HandoverCard> card(new HandoverCard(Vector(-3, 0, -3), Vector(3, 0.1f, 3)));
  front->transparency = Color3f(1, 1, 1, 1);
  LendingShader lend;
  front->shader.addInterface(&lend, false);
  lumostub::Renderer r;
  setSize(r, 1, 1);
  r.setCamera(frontCamera());
  r.addGenerator(front.get());
  r.addGenerator(card.get());
  ASSERT_TRUE(r.render(nullptr)) << r.lastError();
  expectPixel(r.beauty(), 0, 0, 0.5f, 0.25f, 0.125f);
  // A second loan would mean that the renderer had used the front card's shadeable for this hit.
  EXPECT_EQ(lend.lent, 1);
  EXPECT_EQ(r.stats().bsdfLent, 1);
  front->shader.removeInterface(&lend);
}

TEST(Renderer, ImageBufferFailureFailsCleanly) {
  for (int nth : {1, 2}) {  // the beauty buffer, then the element's
    lumostub::Renderer r;
    setSize(r, 8, 8);
    r.setCamera(frontCamera());
    r.addRenderElement(129, "e");
    const int64_t live = lumostub::renderHeapLiveBlocks();
    lumostub::clearRenderLog();
    RefuseNth refuse{nth};
    lumostub::setRenderHeapHook(&RefuseNth::hook, &refuse);
    const bool ok = r.render(nullptr);
    // The hook is removed before the checks because it points at a local object, and because the
    // last render of the loop needs its memory.
    lumostub::setRenderHeapHook(nullptr, nullptr);
    EXPECT_FALSE(ok);
    EXPECT_NE(r.lastError().find("image buffers"), std::string::npos) << r.lastError();
    EXPECT_NE(lumostub::renderLog().find("[ERROR] Renderer: not enough memory for the image buffers (8 x 8)"),
              std::string::npos);
    EXPECT_EQ(r.beauty().rgba, nullptr);
    // When the second request is refused the beauty buffer already exists, so this also checks
    // that it is given back.
    EXPECT_EQ(lumostub::renderHeapLiveBlocks(), live);
    ASSERT_TRUE(r.render(nullptr));  // and the next render works
  }
}

TEST(Renderer, ContextFailureMidRenderFailsCleanly) {
  lumostub::Renderer r;
  setSize(r, 4, 4);
  r.setCamera(topCamera());
  r.setGroundPlane(lumostub::GroundPlane{true, 0, Color3f(0.5f)});
  // The light is what makes the plane hit trace a shadow ray, and so brings about the fourth
  // request that is refused below.
  r.addLight(lumostub::PointLight{Vector(0, 0, 5), Color3f(1, 1, 1), 10});
  const int64_t live = lumostub::renderHeapLiveBlocks();
  RefuseNth refuse{4};  // the image, the thread data, the camera context, then the shadow's
  lumostub::setRenderHeapHook(&RefuseNth::hook, &refuse);
  const bool ok = r.render(nullptr);
  lumostub::setRenderHeapHook(nullptr, nullptr);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(r.lastError().empty());
  EXPECT_EQ(lumostub::renderHeapLiveBlocks(), live);
}

TEST(Renderer, ExceptionFromShadingEndsTheRenderCleanly) {
  std::unique_ptr<Card> card(frontCard(0));
  card->throwInShade = true;
  lumostub::Renderer r;
  setSize(r, 16, 16);
  r.setCamera(frontCamera());
  r.addGenerator(card.get());
  const int64_t live = lumostub::renderHeapLiveBlocks();
  lumostub::clearRenderLog();
  EXPECT_FALSE(r.render(nullptr));
  EXPECT_NE(r.lastError().find("card shade failed 7"), std::string::npos) << r.lastError();
  EXPECT_NE(lumostub::renderLog().find("[ERROR] Renderer: render stopped: card shade failed 7"), std::string::npos);
  // A render that stops midway leaves no partial picture behind.
  EXPECT_EQ(r.beauty().rgba, nullptr);
  EXPECT_EQ(lumostub::renderHeapLiveBlocks(), live);
  EXPECT_EQ(card->seenShade.size(), 0u);
}

TEST(Renderer, RenderOfTestPrimitivesTakesNothingFromTheRendererAllocator) {
  std::unique_ptr<Card> card(frontCard(0));
  card->transparency = Color3f(0.5f);
  lumostub::Renderer r;
  setSize(r, 16, 16, 2);
  r.setCamera(frontCamera());
  r.setGroundPlane(lumostub::GroundPlane{true, -2, Color3f(0.5f)});
  r.addLight(lumostub::PointLight{Vector(0, 0, 5), Color3f(1, 1, 1), 10});
  r.addRenderElement(129, "e");
  r.addGenerator(card.get());
  // On the calling thread no allocator call at all; on pool threads (whose manager allocates
  // for itself) nothing left behind.
  const int64_t requests = lumostub::allocationRequests();
  const int64_t live = lumostub::liveBlocks();
  ASSERT_TRUE(r.render(nullptr));
  EXPECT_EQ(lumostub::allocationRequests(), requests);
  LumoUtils::ThreadManager* tm = LumoUtils::createWinThreadManager();
  ASSERT_TRUE(r.render(tm, 4));
  r.clearImages();
  LumoUtils::destroyWinThreadManager(tm);
  EXPECT_EQ(lumostub::liveBlocks(), live);
}

TEST(Renderer, SamplerIsAPureFunctionOfSeedSampleStateAndDimension) {
  // Two sampler states that differ in one entry, to show that the state takes part in the result.
  const int zero[4] = {0, 0, 0, 0}, one[4] = {0, 1, 0, 0};
  // The reference value. Each comparison below changes one argument and leaves the rest, so an
  // argument that was ignored would be found.
  const float v = lumostub::samplerValue(7, 100, zero, 3);
  EXPECT_EQ(v, lumostub::samplerValue(7, 100, zero, 3));
  EXPECT_NE(v, lumostub::samplerValue(8, 100, zero, 3));
  EXPECT_NE(v, lumostub::samplerValue(7, 101, zero, 3));
  EXPECT_NE(v, lumostub::samplerValue(7, 100, one, 3));
  EXPECT_NE(v, lumostub::samplerValue(7, 100, zero, 4));
  double sum = 0;
  for (int i = 0; i < 4096; ++i) {
    const float u = lumostub::samplerValue(1, i, zero, 0);
    ASSERT_GE(u, 0.0f);
    ASSERT_LT(u, 1.0f);
    sum += u;
  }
  // The mean of 4096 independent uniform values has a standard deviation of about 0.289 / 64 =
  // 0.0045, so 0.02 leaves more than four of them. The function is pure, so the outcome does not
  // vary between runs.
  EXPECT_NEAR(sum / 4096, 0.5, 0.02);

  // Camera rays: sample index from pixel and sample number, a nonzero key per path, and the
  // context's values from the same function.
  std::unique_ptr<Card> card(frontCard(0, 100));
  lumostub::Renderer r;
  setSize(r, 3, 2, 2);
  r.settings().seed = 99;
  r.setCamera(frontCamera());
  r.addGenerator(card.get());
  ASSERT_TRUE(r.render(nullptr));
  ASSERT_EQ(card->seenShade.size(), 12u);
  std::vector<int> indices;
  std::vector<uint32_t> keys;
  for (auto& s : card->seenShade) {
    indices.push_back(s.sampleIndex);
    keys.push_back(s.rayKey);
    EXPECT_NE(s.rayKey, 0u);
    // The state is all zero for these camera rays, so the context's value must equal a direct call
    // with the same seed and index.
    EXPECT_EQ(s.sample3, lumostub::samplerValue(99, s.sampleIndex, zero, 3));
  }
  std::sort(indices.begin(), indices.end());
  // The last pixel (2, 1) with sample 1 gives (1 * 3 + 2) * 2 + 1 = 11, so the indices fill 0 to
  // 11 without a gap or a repeat.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(indices[size_t(i)], i);  // (y * width + x) * 2 + k
  std::sort(keys.begin(), keys.end());
  // unique compares neighbours only, which is why the keys are sorted first. It returns the end
  // when no two are equal.
  EXPECT_EQ(std::unique(keys.begin(), keys.end()), keys.end());
}

TEST(Renderer, BadSizeIsRefused) {
  lumostub::Renderer r;
  setSize(r, 0, 4);
  EXPECT_FALSE(r.render(nullptr));
  EXPECT_NE(r.lastError().find("bad image size"), std::string::npos);
}

namespace {
// A light of the SDK's kind answering a fixed colour and recording its calls.
class FixedSdkLight : public LumoUtils::LightInterface {
 public:
  uint32_t getInterfaceID() const override { return 0x77780005; }
  PluginBase* getOwner() override { return nullptr; }
  void* getOwnerObject() override { return this; }
  Color3f shadeDirect(LumoUtils::LumoContext& context, LumoUtils::BRDFSampler* brdf, int skip) override {
    ++calls;
    // Counts the calls that come with a BRDF, skip nothing and lie on the plane. The exact
    // comparison with 0 holds because the test puts its plane at height 0.
    if (brdf && skip == 0 && context.hitPoint.z == 0) ++onPlane;
    return Color3f(0.25f, 0.5f, 0.75f);
  }
  // Atomic because shading may call the light from several threads at once.
  std::atomic<int> calls{0};
  std::atomic<int> onPlane{0};
};
}  // namespace

TEST(Renderer, LightsOfTheSdkKindAddTheirDirectLight) {
  lumostub::Renderer r;
  setSize(r, 2, 2);
  r.setCamera(topCamera());
  r.setGroundPlane(lumostub::GroundPlane{true, 0, Color3f(1, 1, 1)});
  FixedSdkLight light;
  r.addLight(&light);
  ASSERT_TRUE(r.render(nullptr));
  EXPECT_EQ(light.calls.load(), 4);
  EXPECT_EQ(light.onPlane.load(), 4);
  expectPixel(r.beauty(), 1, 1, 0.25f, 0.5f, 0.75f);
}

namespace {
// An SDK light that hands out one sampler at a time when it has one; the sampler has nothing
// to sample, so its light is black.
class SamplingSdkLight : public FixedSdkLight {
 public:
  struct Sampler : LumoUtils::LightSampler {
    // With no context to sample into there is no contribution, and that black result tells light
    // through the sampler apart from the fixed colour of shadeDirect.
    LumoUtils::LumoContext* beginSampling(LumoUtils::LumoContext&, LumoUtils::BRDFSampler*, int*, int*) override {
      return nullptr;
    }
    float setupShadowRay(float, LumoUtils::LumoContext&) override { return 0; }
    void finishSample(LumoUtils::LumoContext&, LumoUtils::LightSample&) override {}
  };
  LumoUtils::LightSampler* newLightSampler(LumoUtils::LumoContext&, int, LumoUtils::BRDFSampler* brdf) override {
    // Null means that no sampler is to be had, either because the light has none, because no BRDF
    // was given or because the sampler is still out. The caller then has to fall back on
    // shadeDirect.
    if (!hasSampler || !brdf || out) return nullptr;
    out = true;
    return &sampler;
  }
  void releaseLightSampler(LumoUtils::LumoContext&, LumoUtils::LightSampler* s) override {
    // Only the light's own sampler ends the loan. If it were not returned after the first hit,
    // later requests would get null and the count of loans would stay at 1 instead of 4.
    if (s == &sampler) out = false;
  }
  Sampler sampler;
  bool hasSampler = true;
  bool out = false;
};
}  // namespace

TEST(Renderer, WithLightSamplersSdkLightsLightThroughTheSamplerTheyHandOut) {
  for (bool samplers : {false, true}) {
    for (bool hasSampler : {false, true}) {
      SCOPED_TRACE(testing::Message() << "samplers " << samplers << " light has one " << hasSampler);
      lumostub::Renderer r;
      setSize(r, 2, 2);
      r.setCamera(topCamera());
      r.setGroundPlane(lumostub::GroundPlane{true, 0, Color3f(1, 1, 1)});
      SamplingSdkLight light;
      light.hasSampler = hasSampler;
      r.addLight(&light);
      r.setLightSamplers(samplers);
      ASSERT_TRUE(r.render(nullptr));
      // Only one of the four combinations goes through the sampler. In the other three shadeDirect
      // must light all four pixels.
      const bool through = samplers && hasSampler;
      EXPECT_EQ(r.stats().lightSamplersLent, through ? 4 : 0);
      EXPECT_EQ(r.stats().lightSamplersReturned, through ? 4 : 0);
      EXPECT_FALSE(light.out);
      // The two ways exclude each other: a light sampled through its sampler must not be added a
      // second time by shadeDirect.
      EXPECT_EQ(light.calls.load(), through ? 0 : 4);
      if (through)
        expectPixel(r.beauty(), 1, 1, 0, 0, 0);
      else
        expectPixel(r.beauty(), 1, 1, 0.25f, 0.5f, 0.75f);
    }
  }
}
