.pragma library

// The Hive theme's tokens: the honeycomb backdrop, its wax and comb variants, shapes and label style. Keys
// in alphabetical order, as in Tokens.

var theme = {
    "comb": {
        "breathSeconds": 6.0,
        "cell": 24,
        "frameMs": 33,
        "glowAlphaDark": 0.7,
        "glowAlphaLight": 0.75,
        "lineAlphaDark": 0.27,
        "lineAlphaLight": 0.11,
        "pulseSeconds": 4.5
    },
    "description": "Honey on warm wax or on charcoal, with a living honeycomb",
    "dynamicColor": false,
    "fonts": {
        "display": "Figtree",
        "label": "Figtree",
        "mono": "Space Mono",
        "ui": "Figtree"
    },
    "label": {
        "case": "none",
        "size": 12.5,
        "tracking": 0,
        "weight": 600
    },
    "rules": ["Honey is the only accent", "The comb stays behind content", "Glow marks what is live", "Surfaces stay warm"],
    "shape": {
        "full": 999,
        "lg": 18,
        "md": 14,
        "sm": 10,
        "xl": 24,
        "xs": 6
    },
    "variants": {
        "comb": {
            "error": "#F0A39C",
            "onError": "#3B0B07",
            "onPrimary": "#2C1600",
            "onPrimaryContainer": "#FFDDB3",
            "onSecondaryContainer": "#F0E0CC",
            "onSurface": "#EDE6DD",
            "onSurfaceVariant": "#ABA195",
            "outline": "#8D8379",
            "outlineVariant": "#34312D",
            "primary": "#FFB95F",
            "primaryContainer": "#5A3A0E",
            "secondaryContainer": "#2F2A24",
            "success": "#FFB95F",
            "surface": "#121214",
            "surfaceContainer": "#1A1A1D",
            "surfaceContainerHigh": "#212124",
            "surfaceContainerHighest": "#29292D",
            "surfaceContainerLow": "#151517",
            "warning": "#F5D58A"
        },
        "wax": {
            "error": "#9E2B25",
            "onError": "#FFFFFF",
            "onPrimary": "#FFFFFF",
            "onPrimaryContainer": "#2C1600",
            "onSecondaryContainer": "#2A1F14",
            "onSurface": "#1F1B16",
            "onSurfaceVariant": "#5C4F43",
            "outline": "#85766A",
            "outlineVariant": "#DDCBBA",
            "primary": "#8A5100",
            "primaryContainer": "#FFDDB3",
            "secondaryContainer": "#F4E3CD",
            "success": "#8A5100",
            "surface": "#FFF8F3",
            "surfaceContainer": "#F8ECE1",
            "surfaceContainerHigh": "#F3E5D7",
            "surfaceContainerHighest": "#EDDDCD",
            "surfaceContainerLow": "#FCF2E9",
            "warning": "#7A4A00"
        }
    }
}
