#!/usr/bin/env python3
"""Writes the four built-in response profile tables (engine/ResponseProfile<Name>.cpp).

Run by hand only:  python3 tools/profile-generator/generate_profiles.py [--check]

The authored values (scalars, filters, projections, curves, telling rows) are typed in
below; the remaining reflections and pulses are derived deterministically from each
profile's seed. Saved host states carry the canonical hash of each profile, so once the
tables ship they are frozen: re-running must reproduce them byte for byte (--check).
"""

import math
import os
import struct
import sys

REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

RATES = (44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0)
BAND_CENTRES = (125, 250, 500, 1000, 2000, 4000, 8000)


def f32(x):
    """The value as the compiler will store it (IEEE single precision)."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


class SplitMix64:
    """Small deterministic generator, independent of the Python version."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFFFFFFFFFF

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & 0xFFFFFFFFFFFFFFFF
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & 0xFFFFFFFFFFFFFFFF
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & 0xFFFFFFFFFFFFFFFF
        return z ^ (z >> 31)

    def uniform(self, low=0.0, high=1.0):
        return low + (high - low) * (self.next() >> 11) / float(1 << 53)

    def sign(self):
        return 1 if self.next() & 1 else -1


# ----------------------------------------------------------------------------------------
# Authored values.

PROFILES = [
    dict(
        name="Cathedral", accessor="getCathedralProfile", seed=0x0CA7ED42,
        periods=(113.09, 127.23, 149.45, 163.71), pulseCounts=(64, 70, 80, 91),
        rotation=0, earlyGain=0.12, lateGain=3.6, crossovers=(260, 4600), conditioner=(28, 14500),
        scaleMultiplier=(0.55, 1.65), onset=(18, 62), decay=(1.8, 11), motionAngle=22, wetGainDb=-2,
        midDecay=4.8, firstWindow=(34, 42), lastCoreWindow=(125, 145), mixing=(350, 0.35),
        pulseDensity=2207.26, bandDecays=(5.8, 5.5, 5, 4.6, 4, 3, 2.3),
        macroDefaults=(0.5, 0.35, 0.5, 0.6, 0.5, 0, 0.75),
        projections=((0.508, -0.112, 0.253, -0.101),
                     (-0.108, 0.512, 0.147, 0.501),
                     (0.21253277, 0.21168897, 0.23012902, 0.2309651),
                     (-0.289385, -0.289385, 0.206626, 0.20876),
                     (0.21168897, -0.21253277, 0.2309651, -0.23012902),
                     (-0.289385, 0.289385, 0.20876, -0.206626),
                     (0.32, 0.32, 0.32, 0.32),
                     (0.32, 0.32, 0.32, 0.32)),
        filters=((5.78, 4.8, 2.78, 0, -0.2, -0.55, 0.11, 1.32, 1.32, 1.32, 2.3, 4.7, 7.9, 11.3, 0.82, -0.76, 0.71, -0.67),
                 (5.62, 4.72, 2.71, 0, -0.18, -0.58, 0.12, 1.32, 1.32, 1.32, 2.9, 5.9, 9.7, 13.1, 0.79, -0.73, 0.68, -0.81),
                 (5.91, 4.86, 2.82, 0, -0.24, -0.61, 0.13, 1.32, 1.32, 1.32, 3.7, 6.7, 10.9, 14.9, 0.84, -0.77, 0.72, -0.69),
                 (5.7, 4.76, 2.75, 0, -0.21, -0.64, 0.14, 1.32, 1.32, 1.32, 4.1, 7.3, 11.9, 16.3, 0.81, -0.75, 0.7, -0.78)),
        levelCurve=((0, -96), (34, -24), (80, -10.5), (135, -7), (220, -9), (350, -12.5), (700, -18), (1500, -29), (3000, -45), (4800, -63)),
        risingCurve=((0, 0), (34, 0.02), (80, 0.11), (135, 0.27), (220, 0.56), (350, 0.9), (500, 0.96), (750, 0.99)),
        fallingCurve=((0, 1), (34, 0.92), (80, 0.76), (135, 0.6), (220, 0.43), (350, 0.35), (500, 0.3), (750, 0.26)),
        reflectionRows={
            0: (2, (0.245, 0.0466, 0.0466, 0.245), (1.07, 0.91, 0.78), -1, 0, 0),
            1: (3.7, (0.2364, 0.0508, 0.052, 0.2364), (1.07, 0.895, 0.78), 1, 1, 0),
            41: (106.5, (0.2364, 0.0508, 0.052, 0.2364), (1.07, 0.88, 0.78), 1, 1, 0),
            48: (112.2, (0.145, 0.0275, 0.0275, 0.145), (1.07, 0.91, 0.67), 1, 0, 1),
            72: (239.1, (0.082, 0.0156, 0.0156, 0.082), (1.07, 0.91, 0.56), 1, 0, 2),
        },
        pulseRows={
            0: [(1.8679, 0.78, 0, -1), (66.0918, 0.816, 0, -1), (19.2257, 0.816, 0, -1), (83.4496, 0.78, 0, -1)],
            3: [(1.9185, 0.9, 0, 1), (96.0713, 0.936, 0, 1)],
        },
        # Generator choices: the eight reflection directions (g0 g1 g2 g3) of the core tier,
        # the tiers' gain scales and high-band gains, the tiers' delay spans and the pulse gains.
        directions=((0.245, 0.0466, 0.0466, 0.245),
                    (0.2364, 0.0508, 0.052, 0.2364),
                    (0.2291, 0.0489, 0.0477, 0.2291),
                    (0.2412, 0.0452, 0.0471, 0.2412),
                    (0.2218, 0.0534, 0.0519, 0.2218),
                    (0.2329, 0.0498, 0.0486, 0.2329),
                    (0.2163, 0.0541, 0.0553, 0.2163),
                    (0.2107, 0.0462, 0.0479, 0.2107)),
        tierScales=(1.0, 0.5918, 0.3347), tierHighBand=(0.78, 0.67, 0.56),
        latestCoreDelay=106.5,
        tierSpans=((2, 106.5), (112.2, 236.0), (239.1, 418.0)),
        # Energies Σ(g0²+g1²+g2²+g3²)(b0²+b1²+b2²) of the three tiers, as the reflection field expects.
        tierEnergies=(13.4412, 2.2101, 0.6669),
        pulseGainSpans=((0.78, 0.816), (0.82, 0.856), (0.86, 0.896), (0.9, 0.936)),
    ),
    dict(
        name="StudioRoom", accessor="getStudioRoomProfile", seed=0x57D10A31,
        periods=(43.37, 56.11, 71.89, 92.53), pulseCounts=(24, 31, 40, 52),
        rotation=0, earlyGain=0.55, lateGain=2.2, crossovers=(185, 5200), conditioner=(38, 16800),
        scaleMultiplier=(0.68, 1.34), onset=(1.5, 14), decay=(0.25, 2.2), motionAngle=7, wetGainDb=-1.5,
        midDecay=0.82, firstWindow=(5, 12), lastCoreWindow=(45, 58), mixing=(120, 0.45),
        pulseDensity=2224.2495, bandDecays=(1.12, 1.02, 0.88, 0.76, 0.61, 0.47, 0.36),
        macroDefaults=(0.5, 0.28, 0.46, 0.72, 0.54, 0, 0.9),
        projections=((0.61, -0.18, 0.33, 0.09),
                     (0.07, 0.57, -0.21, 0.39),
                     (0.46, 0.46, 0.46, 0.46),
                     (-0.2, 0.52, 0.38, 0.66),
                     (0.46, -0.46, 0.46, -0.46),
                     (-0.46, -0.46, 0.46, 0.46),
                     (0.29, 0.29, 0.29, 0.29),
                     (0.29, 0.29, 0.29, 0.29)),
        filters=((1.12, 0.82, 0.4, 0, -0.08, -0.34, 0.24, 1.18, 1.18, 1.18, 1.1, 2, 3.2, 4.7, 0.63, -0.57, 0.52, -0.48),
                 (1.08, 0.79, 0.38, 0, -0.1, -0.38, 0.27, 1.18, 1.18, 1.18, 1.3, 2.4, 3.8, 5.5, 0.59, -0.54, 0.49, -0.45),
                 (1.15, 0.84, 0.42, 0, -0.07, -0.31, 0.22, 1.18, 1.18, 1.18, 1.7, 2.8, 4.3, 6.1, 0.65, -0.58, 0.53, -0.47),
                 (1.1, 0.81, 0.39, 0, -0.11, -0.41, 0.3, 1.18, 1.18, 1.18, 1.9, 3.2, 4.9, 6.8, 0.61, -0.56, 0.5, -0.44)),
        levelCurve=((0, -96), (7, -9), (25, -4.5), (55, -7), (120, -12), (300, -25), (600, -44), (1000, -67)),
        risingCurve=((0, 0), (7, 0.08), (25, 0.38), (55, 0.7), (100, 0.91), (160, 0.97), (260, 0.99)),
        fallingCurve=((0, 1), (7, 0.9), (25, 0.72), (55, 0.57), (120, 0.43), (250, 0.36), (500, 0.31)),
        reflectionRows={
            0: (2.2, (0.3062, 0.0404, 0.045, 0.2707), (1.02, 0.91, 0.71), -1, 0, 0),
        },
        pulseRows={
            0: [(9.7623, 0.805, 0, 1), (28.9974, 0.788, 0, 1)],
        },
        directions=None,
        tierScales=(1.0, 0.64, 0.4), tierHighBand=(0.71, 0.61, 0.51),
        latestCoreDelay=46.8,
        tierSpans=((2.2, 46.8), (49.5, 98.0), (92.0, 176.0)),
        tierEnergies=None,
        pulseGainSpans=((0.78, 0.81), (0.8, 0.83), (0.82, 0.85), (0.84, 0.87)),
    ),
    dict(
        name="ConcreteStair", accessor="getConcreteStairProfile", seed=0xC0AC8E71,
        periods=(48.11, 62.29, 81.47, 105.13), pulseCounts=(30, 39, 50, 65),
        rotation=18, earlyGain=0.12, lateGain=2.85, crossovers=(175, 7200), conditioner=(28, 18000),
        scaleMultiplier=(0.62, 1.52), onset=(10, 24), decay=(0.8, 5.5), motionAngle=11, wetGainDb=-2.3,
        midDecay=2.72, firstWindow=(12, 25), lastCoreWindow=(145, 165), mixing=(215, 0.5),
        pulseDensity=2481.6797, bandDecays=(3.18, 3.06, 2.9, 2.7, 2.43, 2.12, 1.78),
        macroDefaults=(0.57, 0.32, 0.52, 0.66, 0.58, 0, 0.84),
        projections=((0.64, -0.21, 0.27, 0.43),
                     (-0.16, 0.55, 0.48, -0.25),
                     (0.2985165, -0.6924188, 0.2414561, 0.7070025),
                     (0.3978133, 0.5389056, -0.5471966, 0.3656418),
                     (0.58, 0.37, -0.51, -0.44),
                     (-0.46, 0.55, 0.39, -0.52),
                     (0.3, 0.3, 0.3, 0.3),
                     (0.3, 0.3, 0.3, 0.3)),
        filters=((3.08, 2.68, 1.94, 0, -0.02, -0.15, 0.08, 1.65, 1.65, 1.65, 2.1, 4.8, 8.7, 13.9, 0.7, -0.64, 0.58, -0.53),
                 (3.14, 2.72, 2.01, 0, -0.04, -0.18, 0.1, 1.65, 1.65, 1.65, 2.7, 5.6, 9.9, 15.2, 0.66, -0.6, 0.55, -0.5),
                 (3.2, 2.76, 2.06, 0, -0.03, -0.14, 0.07, 1.65, 1.65, 1.65, 3.2, 6.5, 11.2, 17.1, 0.72, -0.65, 0.59, -0.54),
                 (3.11, 2.7, 1.98, 0, -0.05, -0.2, 0.11, 1.65, 1.65, 1.65, 3.8, 7.4, 12.6, 19.3, 0.68, -0.62, 0.56, -0.51)),
        levelCurve=((0, -96), (16, -8), (42, -3.5), (90, -4.8), (170, -7.5), (420, -14), (1050, -29), (1900, -49), (2850, -71)),
        risingCurve=((0, 0), (18, 0.08), (50, 0.38), (95, 0.72), (205, 0.91), (250, 0.97), (450, 0.995)),
        fallingCurve=((0, 1), (18, 0.93), (50, 0.74), (95, 0.55), (215, 0.48), (350, 0.33), (800, 0.28)),
        reflectionRows={
            0: (2.35, (0.2647, 0.0397, 0.0412, 0.1863), (1.05, 0.99, 0.88), -1, 0, 0),
        },
        pulseRows={
            0: [(12.4294, 0.856, 0, 1)],
        },
        directions=None,
        tierScales=(1.0, 0.66, 0.42), tierHighBand=(0.88, 0.78, 0.69),
        latestCoreDelay=140.6, coreBeats=8,
        tierSpans=((2.35, 140.6), (146.0, 262.0), (238.0, 396.0)),
        tierEnergies=None,
        pulseGainSpans=((0.84, 0.872), (0.86, 0.892), (0.88, 0.912), (0.9, 0.932)),
    ),
    dict(
        name="Chamber", accessor="getChamberProfile", seed=0xC4A8B3E7,
        periods=(31.37, 39.91, 50.83, 64.79), pulseCounts=(28, 38, 52, 68),
        rotation=15, earlyGain=0.68, lateGain=2.45, crossovers=(205, 6100), conditioner=(32, 17200),
        scaleMultiplier=(0.66, 1.42), onset=(0.5, 6.5), decay=(0.65, 4.8), motionAngle=9, wetGainDb=-2,
        midDecay=2.2, firstWindow=(3, 10), lastCoreWindow=(62, 72), mixing=(175, 0.38),
        pulseDensity=3917.2773, bandDecays=(2.42, 2.36, 2.27, 2.18, 2.02, 1.78, 1.51),
        macroDefaults=(0.54, 0.3, 0.52, 0.78, 0.56, 0, 0.88),
        projections=((0.58, -0.27, 0.41, 0.16),
                     (0.19, 0.62, -0.14, 0.36),
                     (0.31, -0.58, 0.52, 0.39),
                     (-0.22, 0.01, 0.66, 0.16),
                     (0.5, -0.43, 0.54, -0.37),
                     (-0.41, -0.51, 0.39, 0.57),
                     (0.31, 0.31, 0.31, 0.31),
                     (0.31, 0.31, 0.31, 0.31)),
        filters=((2.4, 2.18, 1.58, 0, -0.04, -0.19, 0.12, 1.45, 1.45, 1.45, 1.3, 2.7, 4.6, 7.2, 0.67, -0.61, 0.56, -0.51),
                 (2.36, 2.22, 1.63, 0, -0.06, -0.22, 0.15, 1.45, 1.45, 1.45, 1.6, 3.1, 5.4, 8.1, 0.63, -0.58, 0.53, -0.48),
                 (2.45, 2.25, 1.68, 0, -0.03, -0.17, 0.1, 1.45, 1.45, 1.45, 2, 3.8, 6.1, 9.3, 0.69, -0.62, 0.57, -0.52),
                 (2.38, 2.2, 1.61, 0, -0.05, -0.2, 0.14, 1.45, 1.45, 1.45, 2.3, 4.4, 7, 10.6, 0.65, -0.6, 0.55, -0.49)),
        levelCurve=((0, -96), (4.5, -7.5), (16, -3), (38, -4), (80, -7), (250, -14), (700, -27), (1400, -46), (2300, -70)),
        risingCurve=((0, 0), (5, 0.14), (18, 0.5), (40, 0.76), (75, 0.84), (170, 0.92), (280, 0.995)),
        fallingCurve=((0, 1), (5, 0.88), (18, 0.65), (40, 0.49), (120, 0.36), (220, 0.3), (600, 0.26)),
        reflectionRows={
            0: (2.08, (0.2405, 0.0515, 0.0406, 0.2347), (1.08, 0.98, 0.822), -1, 0, 0),
        },
        pulseRows={
            0: [(9.2545, 0.795, 0, 1)],
        },
        directions=None,
        tierScales=(1.0, 0.62, 0.38), tierHighBand=(0.822, 0.71, 0.6),
        latestCoreDelay=64.4,
        tierSpans=((2.08, 64.4), (68.5, 128.0), (121.0, 214.0)),
        tierEnergies=None,
        pulseGainSpans=((0.78, 0.81), (0.8, 0.83), (0.82, 0.85), (0.84, 0.87)),
    ),
]

TIER_COUNTS = (48, 24, 24)
TIER_NAMES = ("ReflectionTier::core", "ReflectionTier::secondary", "ReflectionTier::tertiary")
LATEST_CORE_ROW = 41          # the core tier runs in six groups of eight directions; the last group ends latest
MID_BAND_STEP = 0.015         # mid-band gain falls by this much over every three reflections, then repeats
POSITION_ZERO_FRACTION = 3    # the first third of a branch's pulses ignore the density macro


# ----------------------------------------------------------------------------------------
# Reflections.

def derived_directions(profile, rng):
    """Eight directions from the authored first reflection: the diagonal falls by up to 14 %,
    odd directions mirror left and right so the image stays balanced, and the cross feed varies."""
    g0, g1, g2, g3 = profile["reflectionRows"][0][1]
    falls = [1.0, 0.98, 0.96, 0.94, 0.92, 0.90, 0.88, 0.86]
    order = [0] + sorted(range(1, 8), key=lambda k: rng.next())
    directions = []
    for k in range(8):
        fall = falls[order[k]]
        cross = (rng.uniform(0.9, 1.15), rng.uniform(0.9, 1.15))
        a, d = g0 * fall, g3 * fall
        b, c = g1 * cross[0], g2 * cross[1]
        if k % 2 == 1:
            a, b, c, d = d, c, b, a
        directions.append((a, b, c, d) if k else (g0, g1, g2, g3))
    return [tuple(round(x, 4) for x in row) for row in directions]


def tier_of(i):
    return 0 if i < TIER_COUNTS[0] else (1 if i < TIER_COUNTS[0] + TIER_COUNTS[1] else 2)


def tier_start(tier):
    return sum(TIER_COUNTS[:tier])


def room_delay(profile, i, rng):
    """Each tier runs in groups of eight directions; each group covers a later slice of the
    tier's span, slices growing denser late (u^0.7) as the echo density of a real room does."""
    tier = tier_of(i)
    low, high = profile["tierSpans"][tier]
    groups = TIER_COUNTS[tier] // 8
    group = (i - tier_start(tier)) // 8
    u = (group + rng.uniform(0.04, 0.96)) / groups
    return round(low + (high - low) * u ** 0.7, 1)


def rhythmic_delay(profile, i, rng):
    """A stairwell repeats its echoes landing after landing: the reflections gather in clusters
    on one beat, from the first reflection through all three tiers."""
    tier = tier_of(i)
    low, high = profile["tierSpans"][tier]
    origin = profile["tierSpans"][0][0]
    beat = (profile["latestCoreDelay"] - origin) / profile["coreBeats"]
    beats = [k for k in range(1, 64) if low < origin + k * beat < high]
    slot = (i - tier_start(tier)) * len(beats) // TIER_COUNTS[tier]
    centre = origin + beats[slot] * beat
    return round(centre + beat * rng.uniform(-0.18, 0.18), 1)


def reflection_delays(profile, rng):
    fixed = profile["reflectionRows"]
    delays = {}
    for i, row in fixed.items():
        delays[i] = row[0]
    delays[LATEST_CORE_ROW] = round(profile["latestCoreDelay"], 1)
    used = set(delays.values())
    shape = rhythmic_delay if profile.get("coreBeats") else room_delay

    for i in range(96):
        if i in delays:
            continue
        low, high = profile["tierSpans"][tier_of(i)]
        while True:
            d = shape(profile, i, rng)
            # The first reflection of each tier keeps its place as that tier's earliest arrival.
            if low + 1.0 < d < high and d not in used:
                break
        delays[i] = d
        used.add(d)
    return [delays[i] for i in range(96)]


def reflection_table(profile):
    rng = SplitMix64(profile["seed"] * 0x100000001 + 1)
    directions = profile["directions"] or derived_directions(profile, rng)
    delays = reflection_delays(profile, rng)
    low_band, first_mid = profile["reflectionRows"][0][2][0], profile["reflectionRows"][0][2][1]

    rows = []
    for i in range(96):
        tier = tier_of(i)
        if i in profile["reflectionRows"]:
            d, gains, bands, polarity, index, t = profile["reflectionRows"][i]
            assert t == tier and index == i % 8
            rows.append(dict(delay=delays[i], gains=list(gains), bands=list(bands), polarity=polarity,
                             index=index, tier=tier, fixed=True))
            continue
        scale = profile["tierScales"][tier]
        gains = [round(g * scale, 4) for g in directions[i % 8]]
        bands = [low_band, round(first_mid - MID_BAND_STEP * (i % 3), 4), profile["tierHighBand"][tier]]
        polarity = -1 if rng.next() % 5 < 2 else 1
        rows.append(dict(delay=delays[i], gains=gains, bands=bands, polarity=polarity,
                         index=i % 8, tier=tier, fixed=False))

    if profile["tierEnergies"]:
        for tier in range(3):
            tune_tier_energy(rows, tier, profile["tierEnergies"][tier])
    return rows


def row_energy(row):
    g = sum(f32(x) ** 2 for x in row["gains"])
    b = sum(f32(x) ** 2 for x in row["bands"])
    return g * b


def tier_energy(rows, tier):
    return sum(row_energy(r) for r in rows if r["tier"] == tier)


def tune_tier_energy(rows, tier, target):
    """Meets a stated tier energy through the low-band gain of the free rows: first one common
    value, then single steps of 1e-4 on individual rows until the last step would overshoot."""
    free = [r for r in rows if r["tier"] == tier and not r["fixed"]]
    low, high = 0.8, 1.3
    for _ in range(60):
        mid = (low + high) / 2
        for r in free:
            r["bands"][0] = mid
        if tier_energy(rows, tier) < target:
            low = mid
        else:
            high = mid
    common = round(low, 4)
    for r in free:
        r["bands"][0] = common
    for r in free:
        error = tier_energy(rows, tier) - target
        r["bands"][0] = round(r["bands"][0] + 0.0001, 4)
        if abs(tier_energy(rows, tier) - target) >= abs(error):
            r["bands"][0] = round(r["bands"][0] - 0.0002, 4)
            if abs(tier_energy(rows, tier) - target) >= abs(error):
                r["bands"][0] = round(r["bands"][0] + 0.0001, 4)


# ----------------------------------------------------------------------------------------
# Late pulses: velvet noise, one pulse per cell of the period, cells visited with a stride so
# that neighbouring slots land far apart; offsets inside the cells avoid cross-branch collisions.

def coprime_stride(count, near):
    candidates = [s for s in range(1, count) if math.gcd(s, count) == 1]
    return min(candidates, key=lambda s: (abs(s - near), s))


def cell_width(period, count):
    return (period - 1.0) / count


def cell_of(time, period, count):
    return int((time - 1.0) // cell_width(period, count))


def branch_layout(period, count, telling):
    """Start cell and stride that put every telling pulse in the cell it lies in."""
    near = 0.58 * count
    start = cell_of(telling[0][0], period, count) if telling else 0
    strides = sorted((s for s in range(1, count) if math.gcd(s, count) == 1), key=lambda s: (abs(s - near), s))
    for stride in strides:
        if all(cell_of(t[0], period, count) == (start + slot * stride) % count for slot, t in enumerate(telling)):
            return start, stride
    raise SystemExit("no stride fits the telling pulses of a branch")


def positions(count):
    zeros = count // POSITION_ZERO_FRACTION
    steps = count - zeros
    return [0.0 if i < zeros else (i - zeros + 1) / steps for i in range(count)]


def arrival_indices(time, period, rate):
    t, p = f32(time), f32(period)
    m, out = 0, []
    while True:
        arrival = p * m + t
        if arrival >= 2000.0:
            return out
        out.append(math.floor(arrival * rate / 1000.0 + 0.5))
        m += 1


def pulse_tables(profile):
    rng = SplitMix64(profile["seed"] * 0x100000001 + 2)
    branches = []
    for k in range(4):
        period, count = profile["periods"][k], profile["pulseCounts"][k]
        telling = profile["pulseRows"].get(k, [])
        start, stride = branch_layout(period, count, telling)
        gain_low, gain_high = profile["pulseGainSpans"][k]
        pos = positions(count)
        width = cell_width(period, count)
        pulses = []
        for slot in range(count):
            cell = (start + slot * stride) % count
            if slot < len(telling):
                time, gain, position, sign = telling[slot]
                assert position == pos[slot] == 0
                pulses.append(dict(time=time, gain=gain, position=pos[slot], sign=sign, cell=cell, fixed=True))
            else:
                offset = rng.uniform(0.1, 0.9)
                pulses.append(dict(time=round(1.0 + width * (cell + offset), 4),
                                   gain=round(rng.uniform(gain_low, gain_high), 3),
                                   position=pos[slot], sign=rng.sign(), cell=cell, fixed=False))
        branches.append(dict(period=period, count=count, pulses=pulses))
    avoid_collisions(branches)
    return branches


def avoid_collisions(branches):
    """Coordinate descent: move each free pulse inside its cell to the offset whose arrivals
    (two seconds, all six rates) meet the fewest arrivals of other branches."""
    occupancy = [dict() for _ in RATES]   # rate -> index -> {branch: count}

    def touch(b, pulse, delta):
        for r, rate in enumerate(RATES):
            for index in arrival_indices(pulse["time"], branches[b]["period"], rate):
                cell = occupancy[r].setdefault(index, {})
                cell[b] = cell.get(b, 0) + delta
                if cell[b] == 0:
                    del cell[b]

    def clashes(b, time):
        total = 0
        for r, rate in enumerate(RATES):
            for index in arrival_indices(time, branches[b]["period"], rate):
                cell = occupancy[r].get(index)
                if cell and any(other != b for other in cell):
                    total += 1
        return total

    for b, branch in enumerate(branches):
        for pulse in branch["pulses"]:
            touch(b, pulse, +1)

    for _ in range(8):
        moved = False
        for b, branch in enumerate(branches):
            width = cell_width(branch["period"], branch["count"])
            taken = {p["time"] for p in branch["pulses"]}
            for pulse in branch["pulses"]:
                if pulse["fixed"]:
                    continue
                touch(b, pulse, -1)
                best_time, best = pulse["time"], clashes(b, pulse["time"])
                for step in range(41):
                    candidate = round(1.0 + width * (pulse["cell"] + 0.1 + 0.8 * step / 40), 4)
                    if candidate in taken:
                        continue
                    score = clashes(b, candidate)
                    if score < best:
                        best_time, best = candidate, score
                if best_time != pulse["time"]:
                    taken.discard(pulse["time"])
                    taken.add(best_time)
                    pulse["time"] = best_time
                    moved = True
                touch(b, pulse, +1)
        if not moved:
            break


def collision_rates(branches):
    rates = []
    for rate in RATES:
        owners, events = {}, 0
        for b, branch in enumerate(branches):
            for pulse in branch["pulses"]:
                for index in arrival_indices(pulse["time"], branch["period"], rate):
                    owners.setdefault(index, []).append(b)
                    events += 1
        collided = sum(len(v) for v in owners.values() if len(set(v)) > 1)
        rates.append(collided / events)
    return rates


# ----------------------------------------------------------------------------------------
# Output.

def lit(x):
    """A float literal that the compiler reads back as the intended single-precision value."""
    if x == 0:
        return "0.0f"
    text = repr(float(x)) if len(repr(float(x))) <= 10 else "%.9g" % x
    if "." not in text and "e" not in text:
        text += ".0"
    return text + "f"


def lits(values):
    return ", ".join(lit(v) for v in values)


def curve(points):
    body = ", ".join("{ %s, %s }" % (lit(t), lit(v)) for t, v in points)
    return "{ %d, {{ %s }} }" % (len(points), body)


def render(profile, reflections, branches):
    p = profile
    out = []
    w = out.append
    w("// Generated by tools/profile-generator/generate_profiles.py. Do not edit: saved host states")
    w("// carry the canonical hash of this table, so it stays exactly as generated.")
    w('#include "engine/ResponseProfile.h"')
    w("")
    w("namespace rfenzo")
    w("{")
    w("")
    w("namespace")
    w("{")
    w("constexpr ResponseProfileDefinition k%sProfile {" % p["name"])
    w("    1u, 0x%08Xu," % p["seed"])
    w("    96, 48, 24, 24,")
    w("    {{")
    for r in reflections:
        w("        { %s, { %s }, { %s }, %d, %d, %s }," % (lit(r["delay"]), lits(r["gains"]), lits(r["bands"]),
                                                         r["polarity"], r["index"], TIER_NAMES[r["tier"]]))
    w("    }},")
    w("    {{")
    for b in branches:
        w("        { %s, %d, {{" % (lit(b["period"]), b["count"]))
        for q in b["pulses"]:
            w("            { %s, %s, %s, %d }," % (lit(q["time"]), lit(q["gain"]), lit(q["position"]), q["sign"]))
        w("        }} },")
    w("    }},")
    w("    {{")
    for row in p["filters"]:
        w("        { %s, %s, %s, { %s }, %s, { %s }, { %s }, { %s } }," % (
            lit(row[0]), lit(row[1]), lit(row[2]), lits(row[3:6]), lit(row[6]),
            lits(row[7:10]), lits(row[10:14]), lits(row[14:18])))
    w("    }},")
    w("    {{")
    for row in p["projections"]:
        w("        {{ %s }}," % lits(row))
    w("    }},")
    w("    %s, %s, %s," % (lit(p["rotation"]), lit(p["earlyGain"]), lit(p["lateGain"])))
    w("    %s, %s," % (lits(p["crossovers"]), lits(p["conditioner"])))
    w("    {")
    w("        { %s }," % lits(BAND_CENTRES))
    w("        { %s }," % lits(p["bandDecays"]))
    w("        %s, %s, %s, %s," % (lit(p["midDecay"]), lits(p["firstWindow"]), lits(p["lastCoreWindow"]), lit(p["mixing"][0])))
    w("        %s, %s," % (lit(p["mixing"][1]), lit(p["pulseDensity"])))
    w("        %s," % curve(p["levelCurve"]))
    w("        %s," % curve(p["risingCurve"]))
    w("        %s," % curve(p["fallingCurve"]))
    w("    },")
    w("    {{")
    for d in p["macroDefaults"]:
        w("        { 0.0f, 1.0f, %s }," % lit(d))
    w("    }},")
    w("    %s," % lits(p["scaleMultiplier"] + p["onset"] + p["decay"]))
    w("    %s, %s" % (lit(p["motionAngle"]), lit(p["wetGainDb"])))
    w("};")
    w("} // namespace")
    w("")
    w("const ResponseProfileDefinition& %s() noexcept" % p["accessor"])
    w("{")
    w("    return k%sProfile;" % p["name"])
    w("}")
    w("")
    w("} // namespace rfenzo")
    return "\n".join(out) + "\n"


def check_profile(profile, reflections, branches):
    rate = sum(c * 1000.0 / f32(pp) for c, pp in zip(profile["pulseCounts"], profile["periods"]))
    assert abs(rate - f32(profile["pulseDensity"])) <= 0.5, (profile["name"], rate)
    onset = profile["onset"][0] + profile["macroDefaults"][1] * (profile["onset"][1] - profile["onset"][0])
    core = [r["delay"] for r in reflections if r["tier"] == 0]
    assert profile["firstWindow"][0] <= min(core) + onset <= profile["firstWindow"][1], profile["name"]
    assert profile["lastCoreWindow"][0] <= max(core) + onset <= profile["lastCoreWindow"][1], profile["name"]
    for b in branches:
        times = [q["time"] for q in b["pulses"]]
        assert len(set(times)) == len(times) and all(1.0 <= t <= b["period"] for t in times)
    energies = [tier_energy(reflections, t) for t in range(3)]
    collisions = collision_rates(branches)
    print("%-14s pulse rate %.4f/s, tier energies %s, worst collision rate %.5f" % (
        profile["name"], rate, ", ".join("%.5f" % e for e in energies), max(collisions)))


def main():
    check_only = "--check" in sys.argv[1:]
    stale = []
    for profile in PROFILES:
        reflections = reflection_table(profile)
        branches = pulse_tables(profile)
        check_profile(profile, reflections, branches)
        text = render(profile, reflections, branches)
        path = os.path.join(REPO, "engine", "ResponseProfile%s.cpp" % profile["name"])
        current = open(path).read() if os.path.exists(path) else None
        if current != text:
            stale.append(path)
            if not check_only:
                with open(path, "w") as f:
                    f.write(text)
    if check_only and stale:
        print("out of date: " + ", ".join(stale))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
