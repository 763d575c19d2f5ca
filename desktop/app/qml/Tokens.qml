pragma Singleton
import QtQml
import "tokens/bloom.js" as BloomTokens
import "tokens/hive.js" as HiveTokens
import "tokens/inkstone.js" as InkstoneTokens

// The design tokens: every fixed value of the design system in one read-only object (keys in alphabetical
// order; colours "#RRGGBB", sizes in logical pixels, durations in ms). Only the Theme reads it, and the
// appearance settings list the Bloom presets from it.
QtObject {
    readonly property var data: ({
        "elevation": {
            "bloom": {
                "level0": "none",
                "level1": "0 1px 2px rgba(0,0,0,0.08)",
                "window": "0 12px 40px rgba(0,0,0,0.28)"
            },
            "inkstone": {
                "level0": "none",
                "level1": "none",
                "window": "none"
            }
        },
        "icons": {
            "description": "Stroke icons on a 24 x 24 grid, outlines only",
            "size": 20
        },
        "layout": {
            "desktop": {
                "contentPadding": 22,
                "gutter": 16,
                "minWindow": [880, 600],
                "railWidth": 80,
                "topBarHeight": 52
            },
            "phone": {
                "gutter": 10,
                "screenPadding": 16,
                "tabBarHeight": 64
            }
        },
        "motion": {
            "description": "Springs for movement, short fades for colour",
            "fade": {
                "fast": 120,
                "normal": 200
            },
            "hoverLift": 2,
            "pressScale": 0.97,
            "spring": {
                "gentle": {
                    "damping": 26,
                    "stiffness": 220,
                    "use": "page and panel transitions"
                },
                "snappy": {
                    "damping": 34,
                    "stiffness": 620,
                    "use": "toggles, chips, buttons, hover lift"
                },
                "standard": {
                    "damping": 30,
                    "stiffness": 380,
                    "use": "cards, sheets, expanding a notification into a conversation"
                }
            }
        },
        "spacing": {
            "scale": [0, 2, 4, 6, 8, 10, 12, 16, 20, 24, 32, 40, 48, 64],
            "unit": 4
        },
        "themes": {
            "bloom": BloomTokens.theme,
            "hive": HiveTokens.theme,
            "inkstone": InkstoneTokens.theme
        },
        "typography": {
            "body": {
                "lineHeight": 1.5,
                "size": 14,
                "tracking": 0,
                "weight": 400
            },
            "bodySmall": {
                "lineHeight": 1.45,
                "size": 12.5,
                "tracking": 0,
                "weight": 400
            },
            "caption": {
                "lineHeight": 1.3,
                "size": 11,
                "tracking": 0,
                "weight": 500
            },
            "code": {
                "font": "mono",
                "lineHeight": 1.3,
                "size": 13,
                "tracking": 0.14,
                "weight": 700
            },
            "displayLarge": {
                "lineHeight": 1.05,
                "size": 44,
                "tracking": -0.025,
                "weight": 650
            },
            "displaySmall": {
                "lineHeight": 1.1,
                "size": 30,
                "tracking": -0.02,
                "weight": 650
            },
            "headline": {
                "lineHeight": 1.2,
                "size": 22,
                "tracking": -0.015,
                "weight": 650
            },
            "label": {
                "lineHeight": 1.3,
                "size": 12.5,
                "tracking": 0,
                "weight": 600
            },
            "title": {
                "lineHeight": 1.35,
                "size": 16,
                "tracking": 0,
                "weight": 600
            }
        }
    })
}
