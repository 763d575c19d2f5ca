.pragma library

// The Inkstone theme's tokens: ink on paper and chalk on slate, its shapes and label style. Keys in
// alphabetical order, as in Tokens.

var theme = {
    "description": "Ink on paper, chalk on slate",
    "dynamicColor": false,
    "fonts": {
        "display": "Instrument Serif",
        "label": "Space Mono",
        "mono": "Space Mono",
        "note": "Caveat",
        "ui": "Figtree"
    },
    "label": {
        "case": "upper",
        "size": 10.5,
        "tracking": 0.12,
        "weight": 400
    },
    "rules": ["No fills where a line will do", "Labels are upper-case monospace", "Display text is serif", "Shadows are flat offsets", "Corners stay small", "One ink per surface"],
    "shape": {
        "full": 3,
        "lg": 4,
        "md": 4,
        "sm": 3,
        "xl": 6,
        "xs": 2
    },
    "variants": {
        "paper": {
            "buttonShadow": "3px 3px 0 #D5CFC2",
            "error": "#9E2B25",
            "grain": 0.22,
            "grid": "rgba(74,71,67,0.06)",
            "onError": "#F5F2EB",
            "onPrimary": "#F5F2EB",
            "onPrimaryContainer": "#1A1918",
            "onSecondaryContainer": "#1A1918",
            "onSurface": "#1A1918",
            "onSurfaceVariant": "#5E5A54",
            "outline": "#4A4743",
            "outlineVariant": "#D5CFC2",
            "primary": "#1A1918",
            "primaryContainer": "#E8E3D7",
            "secondaryContainer": "#E8E3D7",
            "success": "#1A1918",
            "surface": "#F5F2EB",
            "surfaceContainer": "#F5F2EB",
            "surfaceContainerHigh": "#EFEBE2",
            "surfaceContainerHighest": "#E8E3D7",
            "surfaceContainerLow": "#F1EDE4",
            "warning": "#705516"
        },
        "slate": {
            "buttonShadow": "3px 3px 0 #26272A",
            "error": "#F0A39C",
            "grain": 0.12,
            "grid": "rgba(200,208,216,0.035)",
            "onError": "#0D0D0E",
            "onPrimary": "#0D0D0E",
            "onPrimaryContainer": "#E8EAED",
            "onSecondaryContainer": "#E8EAED",
            "onSurface": "#E8EAED",
            "onSurfaceVariant": "#9A9CA1",
            "outline": "#7E8084",
            "outlineVariant": "#26272A",
            "primary": "#E8EAED",
            "primaryContainer": "#1A1A1D",
            "secondaryContainer": "#1A1A1D",
            "success": "#E8EAED",
            "surface": "#0D0D0E",
            "surfaceContainer": "#0D0D0E",
            "surfaceContainerHigh": "#141416",
            "surfaceContainerHighest": "#1A1A1D",
            "surfaceContainerLow": "#0B0B0C",
            "warning": "#E2C47A"
        }
    }
}
