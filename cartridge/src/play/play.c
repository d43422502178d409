/* Play: the moth, the scrolling cave, orbs and spores, lives and levels. */
#include "hw.h"
#include "game.h"

extern const uint8_t glow_frames[];

#define LEVEL_COLUMNS 96        /* columns flown before the next level */
#define MOTH_MIN_X 8
#define MOTH_MAX_X 136
#define MOTH_MAX_Y (PLAY_ROWS * 8 - 16)
#define INVULNERABLE_FRAMES 90
#define DASH_FRAMES 10
#define DASH_COOLDOWN 40
#define MAX_ACTORS 6
#define ACT_NONE 0
#define ACT_ORB 1
#define ACT_SPORE 2
#define ACT_SPARK 3

static uint8_t moth_x, moth_y, moth_dir;
static uint8_t invulnerable, dash_left, dash_cool;
static uint16_t scroll;         /* 8.8 pixels */
static uint8_t speed;           /* pixels per frame, 4.4 fixed point */
static uint8_t columns_flown;
static uint8_t paused;
static uint8_t pilot_dash;     /* the attract mode's pilot asks for a dash */
static uint8_t banner;          /* frames left of the level banner */
static uint8_t act_kind[MAX_ACTORS], act_x[MAX_ACTORS], act_y[MAX_ACTORS], act_t[MAX_ACTORS];
static uint8_t *oam_high;       /* end of the objects the shadow OAM held last frame */

static const int8_t wobble[16] = { 0, 1, 2, 2, 3, 2, 2, 1, 0, -1, -2, -2, -3, -2, -2, -1 };

static uint8_t level_bank(void)
{
    return BANK_LEVEL1 + (level & 3);
}

static void set_speed(void)
{
    /* 1 px/frame in level 1, a quarter pixel more per level, and more on each new loop */
    speed = 0x10 + (uint8_t)((level & 3) << 2) + (uint8_t)(loop_count << 3);
    if (speed > 0x30) speed = 0x30;
}

static void start_level(void)
{
    far_call(level_bank(), LEVEL_ENTRY_INIT);
    set_speed();
    columns_flown = 0;
    banner = 120;
    hud_banner = banner;
}

static void new_column(void)
{
    uint8_t i;
    far_call(level_bank(), LEVEL_ENTRY_COLUMN);
    far_call(level_bank(), LEVEL_ENTRY_SPAWN);
    if (!spawn_kind) return;
    for (i = 0; i < MAX_ACTORS; i++) {
        if (act_kind[i] == ACT_NONE) {
            act_kind[i] = spawn_kind == 1 ? ACT_ORB : ACT_SPORE;
            act_x[i] = 168;
            act_y[i] = (uint8_t)(spawn_row << 3);
            act_t[i] = rand8();
            return;
        }
    }
}

static void moth_to_gap(void)
{
    uint8_t c = (uint8_t)(((scroll >> 8) + moth_x + 8) >> 3) & 31;
    moth_y = (uint8_t)(((cave_top[c] + cave_bot[c]) << 2) - 8);
}

void play_init(void)
{
    uint8_t i;
    lcd_off();
    stat_mode = STAT_MODE_NONE;
    clear_map(VRAM_BG, T_CAVE, ATTR_PAL(PAL_CAVE));
    clear_map(VRAM_WIN, T_SPACE, ATTR_PAL(PAL_HUD) | ATTR_PRIO);
    load_font();
    for (i = 0; i < MAX_ACTORS; i++) act_kind[i] = ACT_NONE;
    level = 0;
    loop_count = 0;
    score[0] = score[1] = score[2] = 0;
    lives = 3;
    orbs_taken = 0;
    scroll = 0;
    paused = 0;
    hud_paused = 0;
    music_paused = 0;
    dash_left = dash_cool = 0;
    pilot_dash = 0;
    moth_x = 32;
    moth_dir = 0;
    invulnerable = INVULNERABLE_FRAMES;
    start_level();
    flush_vram_jobs();           /* tiles and palettes of the level, LCD still off */
    /* the visible columns and one more */
    for (i = 0; i < 22; i++) {
        col_map_x = i;
        far_call(level_bank(), LEVEL_ENTRY_COLUMN);
        flush_vram_jobs();
    }
    moth_to_gap();
    /* HUD palette and object palettes */
    {
        static const uint16_t hud[4] = { RGB(2, 2, 6), RGB(10, 10, 18), RGB(20, 20, 26), RGB(31, 31, 28) };
        static const uint16_t objs[16] = {
            RGB(0, 0, 0), RGB(31, 31, 22), RGB(28, 22, 10), RGB(10, 6, 4),    /* moth */
            RGB(0, 0, 0), RGB(31, 31, 31), RGB(24, 31, 24), RGB(8, 20, 12),   /* orb */
            RGB(0, 0, 0), RGB(31, 12, 20), RGB(22, 4, 14), RGB(10, 2, 8),     /* spore */
            RGB(0, 0, 0), RGB(31, 31, 31), RGB(31, 31, 16), RGB(31, 20, 8),   /* spark */
        };
        for (i = 0; i < 4; i++) {
            bg_pal[PAL_HUD * 8 + i * 2] = (uint8_t)hud[i];
            bg_pal[PAL_HUD * 8 + i * 2 + 1] = (uint8_t)(hud[i] >> 8);
        }
        for (i = 0; i < 16; i++) {
            obj_pal[i * 2] = (uint8_t)objs[i];
            obj_pal[i * 2 + 1] = (uint8_t)(objs[i] >> 8);
        }
        pal_dirty = 1;
    }
    far_call(BANK_HUD, hud_draw);
    flush_vram_jobs();
    wram_clear_oam();            /* the routine in work RAM clears the whole shadow OAM */
    oam_high = SHADOW_OAM;
    oam_dma_now();
    shadow_scx = 0;
    shadow_scy = 0;
    shadow_wy = 128;
    rSCX = 0;
    rSCY = 0;
    rWY = 128;
    rWX = 7;
    stream_on = 1;
    music_request = SONG_PLAY;
    stat_mode = STAT_MODE_SPLIT;
    lcd_on(LCDC_WIN_9C00 | LCDC_WIN_ON | LCDC_TILES_8000 | LCDC_OBJ_8X16 | LCDC_OBJ_ON | LCDC_BG_PRIO);
}

/* The attract mode's pilot: where the script hands over the D-pad, steer toward the middle
   of the gap a little ahead of the moth, but stay in the free band that the spores drifting
   toward it leave, the nearest spore first; and dash straight ahead (which spores cannot hurt)
   when one is about to meet the moth anyway. */
#define PILOT_LOOKAHEAD 40
#define PILOT_BAND 18           /* half the height that a spore closes: reach, wobble, slack */
#define PILOT_NEAR 20           /* a spore this close ahead cannot be flown around any more */
#define PILOT_REACH 15          /* a spore this near in height hits the moth, wobble included */
static uint8_t column_at(uint8_t x)
{
    return (uint8_t)(((scroll >> 8) + x) >> 3) & 31;
}

/* A dash covers about 48 pixels of cave, counting the scrolling: open at the moth's height,
   with no other spore there that the moth would meet as the dash ends? */
static uint8_t dash_path_clear(uint8_t threat)
{
    uint8_t x, c, i;
    for (x = moth_x + 4; x < moth_x + 64; x += 8) {
        c = column_at(x);
        if (moth_y + 4 < (uint8_t)(cave_top[c] << 3) || moth_y + 11 >= (uint8_t)(cave_bot[c] << 3)) return 0;
    }
    for (i = 0; i < MAX_ACTORS; i++) {
        if (i == threat || act_kind[i] != ACT_SPORE) continue;
        if (act_x[i] > moth_x && act_x[i] < moth_x + 96 && act_y[i] < moth_y + PILOT_REACH &&
            act_y[i] + PILOT_REACH > moth_y)
            return 0;
    }
    return 1;
}

static uint8_t pilot(void)
{
    uint8_t c = column_at(moth_x + 24), here = column_at(moth_x + 8);
    /* aim at the gap ahead; the bounds, four pixels off both walls, are those of the moth's
       own column, which is where it meets the nearest spores */
    int16_t mid = (int16_t)((cave_top[c] + cave_bot[c]) << 2) - 8;
    int16_t lo = (int16_t)(cave_top[here] << 3);
    int16_t hi = (int16_t)(cave_bot[here] << 3) - 16;
    int16_t y, my = moth_y, new_lo, new_hi;
    uint8_t i, x, p = 0, done = 0, best, band;
    pilot_dash = 0;
    for (;;) {
        /* the nearest spore ahead not looked at yet */
        best = MAX_ACTORS;
        for (i = 0; i < MAX_ACTORS; i++) {
            if (act_kind[i] != ACT_SPORE || (done & (1 << i))) continue;
            x = act_x[i];
            if (x + 16 < moth_x || x > moth_x + PILOT_LOOKAHEAD) continue;
            if (best == MAX_ACTORS || x < act_x[best]) best = i;
        }
        if (best == MAX_ACTORS) break;
        done |= (uint8_t)(1 << best);
        y = act_y[best];
        if (act_x[best] < moth_x + PILOT_NEAR && y < my + PILOT_REACH && y + PILOT_REACH > my &&
            dash_path_clear(best))
            pilot_dash = 1;
        /* keep well clear if the cave leaves room for that, else just out of reach */
        for (band = PILOT_BAND; band >= PILOT_REACH; band -= PILOT_BAND - PILOT_REACH) {
            new_lo = lo;
            new_hi = hi;
            if (y + band <= my) new_lo = y + band;
            else if (y - band >= my) new_hi = y - band;
            else if (my < y && y - band >= lo) new_hi = y - band;
            else new_lo = y + band;
            if (new_lo < lo) new_lo = lo;
            if (new_hi > hi) new_hi = hi;
            if (new_lo <= new_hi) break;
        }
        if (new_lo > new_hi) break; /* no room past this one as well: the nearer ones count */
        lo = new_lo;
        hi = new_hi;
    }
    if (mid > hi) mid = hi;
    if (mid < lo) mid = lo;
    if (my + 2 < mid) p |= PAD_DOWN;
    else if (my > mid + 2) p |= PAD_UP;
    if (moth_x < 40) p |= PAD_RIGHT;
    else if (moth_x > 56) p |= PAD_LEFT;
    return p;
}

static uint8_t hits_wall(void)
{
    uint8_t i, c, x;
    for (i = 0; i < 2; i++) {
        x = moth_x + (i ? 11 : 4);
        c = column_at(x);
        if (moth_y + 4 < (uint8_t)(cave_top[c] << 3)) return 1;
        if (moth_y + 11 >= (uint8_t)(cave_bot[c] << 3)) return 1;
    }
    return 0;
}

static void lose_life(void)
{
    play_sfx(SFX_HIT);
    if (lives) lives--;
    far_call(BANK_HUD, hud_draw);
    if (!lives) {
        next_state = STATE_OVER;
        return;
    }
    invulnerable = INVULNERABLE_FRAMES;
    moth_to_gap();
}

static void move_moth(uint8_t p)
{
    uint8_t step = (p & PAD_B) ? 1 : 2;
    uint8_t dirs = p & 0x0F;
    if (((pad_new & PAD_A) || pilot_dash) && !dash_cool) {
        dash_left = DASH_FRAMES;
        dash_cool = DASH_COOLDOWN;
        moth_dir = pilot_dash ? PAD_RIGHT : dirs ? dirs : PAD_RIGHT;
        play_sfx(SFX_DASH);
    }
    if (dash_cool) dash_cool--;
    if (dash_left) {
        dash_left--;
        dirs = moth_dir;
        step = 4;
    }
    if ((dirs & PAD_LEFT) && moth_x >= MOTH_MIN_X + step) moth_x -= step;
    if ((dirs & PAD_RIGHT) && moth_x + step <= MOTH_MAX_X) moth_x += step;
    if (dirs & PAD_UP) moth_y = moth_y > step ? moth_y - step : 0;
    if ((dirs & PAD_DOWN) && moth_y + step <= MOTH_MAX_Y) moth_y += step;
}

static void update_actors(uint8_t dx)
{
    uint8_t i, x, y;
    for (i = 0; i < MAX_ACTORS; i++) {
        if (act_kind[i] == ACT_NONE) continue;
        act_t[i]++;
        x = act_x[i] - dx;
        if (act_kind[i] == ACT_SPORE && (act_t[i] & 1)) x--;
        if (act_kind[i] == ACT_SPARK && (act_t[i] & 15) == 0) { act_kind[i] = ACT_NONE; continue; }
        if (x > 200) { act_kind[i] = ACT_NONE; continue; }  /* left the screen */
        act_x[i] = x;
        y = act_y[i];
        if (act_kind[i] == ACT_SPORE) y += wobble[(act_t[i] >> 2) & 15];
        /* overlap with the moth's middle */
        if (act_kind[i] != ACT_SPARK && x + 12 > moth_x && x < moth_x + 12 && y + 12 > moth_y && y < moth_y + 12) {
            if (act_kind[i] == ACT_ORB) {
                act_kind[i] = ACT_SPARK;
                act_t[i] = 1;
                if (orbs_taken != 0x99) orbs_taken = (orbs_taken & 0x0F) == 9 ? orbs_taken + 7 : orbs_taken + 1;
                bcd_add(score, (uint8_t)(((level & 3) + 1) << 4));   /* 10, 20, 30, 40 */
                play_sfx(SFX_ORB);
                far_call(BANK_HUD, hud_draw);
            } else if (!invulnerable && !dash_left) {
                act_kind[i] = ACT_NONE;
                lose_life();
            }
        }
    }
}

static uint8_t *put_object(uint8_t *o, uint8_t y, uint8_t x, uint8_t tile, uint8_t attr)
{
    o[0] = y + 16;
    o[1] = x + 8;
    o[2] = tile;
    o[3] = attr;
    return o + 4;
}

static void build_oam(void)
{
    uint8_t i, y;
    uint8_t *o = SHADOW_OAM;
    uint8_t frame = (frame_count & 8) ? T_MOTH2 : T_MOTH;
    if (!(invulnerable & 4)) {
        /* 8x16 objects: the right wing is the left one mirrored */
        o = put_object(o, moth_y, moth_x, frame, OPAL_MOTH);
        o = put_object(o, moth_y, moth_x + 8, frame, OPAL_MOTH | ATTR_XFLIP);
    }
    for (i = 0; i < MAX_ACTORS; i++) {
        if (act_kind[i] == ACT_NONE) continue;
        y = act_y[i];
        if (act_kind[i] == ACT_SPORE) {
            y += wobble[(act_t[i] >> 2) & 15];
            o = put_object(o, y, act_x[i], T_SPORE, OPAL_SPORE | ((act_t[i] & 16) ? ATTR_XFLIP : 0));
        } else if (act_kind[i] == ACT_ORB) {
            o = put_object(o, y, act_x[i], T_ORB, OPAL_ORB | ATTR_PRIO);
        } else {
            o = put_object(o, y, act_x[i], T_SPARK, OPAL_SPARK | ((act_t[i] & 4) ? ATTR_YFLIP : 0));
        }
    }
    /* hide only the entries last frame used beyond this frame's objects (Y 0 is off screen) */
    for (uint8_t *p = o; p < oam_high; p += 4) p[0] = 0;
    oam_high = o;
    oam_ready = 1;
}

static void animate_glow(void)
{
    /* a new frame of the glow tiles every eight frames; the HBlank HDMA streams it */
    if ((frame_count & 7) == 0) {
        const uint8_t *src = glow_frames + ((uint16_t)((frame_count >> 3) & 3) << 6);
        uint8_t i;
        for (i = 0; i < 64; i++) STREAM_BUF[i] = src[i];
    }
}

void play_update(void)
{
    uint8_t p = pad, old_col, dx;
    uint16_t before;

    if (demo_mode) {
        if (real_pad || demo_mode == 2) {   /* a key or the end of the script ends the demo */
            demo_mode = 0;
            stream_on = 0;
            next_state = STATE_TITLE;
            return;
        }
        if (p & PAD_SELECT) p = (p & (uint8_t)~0x4F) | pilot();
        else pilot_dash = 0;
    }
    if (pad_new & PAD_START) {
        paused ^= 1;
        music_paused = paused;
        hud_paused = paused;
        play_sfx(SFX_PAUSE);
        far_call(BANK_HUD, hud_draw);
    }
    if (paused) return;

    before = scroll;
    scroll += (uint16_t)speed << 4;
    dx = (uint8_t)((scroll >> 8) - (before >> 8));
    old_col = (uint8_t)(before >> 11);
    if ((uint8_t)(scroll >> 11) != old_col) {
        col_map_x = (uint8_t)((scroll >> 11) + 21) & 31;
        new_column();
        bcd_add(score, 1);
        if (++columns_flown >= LEVEL_COLUMNS) {
            level++;
            if ((level & 3) == 0) loop_count++;
            play_sfx(SFX_LEVEL);
            start_level();
        }
        if ((columns_flown & 7) == 0 || banner) far_call(BANK_HUD, hud_draw);
    }
    shadow_scx = (uint8_t)(scroll >> 8);
    if (banner) banner--;
    hud_banner = banner;

    move_moth(p);
    if (invulnerable) invulnerable--;
    else if (hits_wall()) lose_life();
    update_actors(dx);
    animate_glow();
    build_oam();
}
