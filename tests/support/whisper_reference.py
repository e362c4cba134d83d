#!/usr/bin/python3
"""Reference Whisper of the same architecture, in torch, for the C++ runtime's golden tests.

Makes a small random model with the real layout (real special-token order, 80 mel bins, 30 s
windows), writes it in the ggml format, and writes what the reference computes for one audio
chunk: the log-mel window, the encoder output, the decoder logits of the prompt and the greedy
tokens with their scores.

    whisper_reference.py OUT_DIR [--type f32|f16|q8_0|q5_0] [--eot-bias X] [--seed N] [--sample-len N] [--n-mels N]
                         [--languages N] [--shape small|tiny|base|turbo] [--bf16]

--shape gives the widths of the real models (tiny, base, and large-v3-turbo with 4 of its 32 encoder
layers, to keep the reference quick) in place of the small default. --bf16 also writes what the
runtime's bf16 path should compute: every product with a packed matrix (the convolutions, the
encoder's linear layers and the decoder's cross-attention keys and values, when stored in fp32 or
fp16) takes both operands rounded to bf16 and sums in fp32, and so do the two products of the
encoder's attention where a head has a whole number of 32 values.
"""
import argparse
import json
import math
import os
import struct
import zlib

import numpy as np
import torch
import torch.nn.functional as F

N_FFT = 400
HOP = 160
SAMPLE_RATE = 16000
N_SAMPLES = 30 * SAMPLE_RATE
N_FRAMES = N_SAMPLES // HOP
LANGUAGES = 99
TIMESTAMPS = 1501


def slaney_mel_filters(n_mels, sr=SAMPLE_RATE, n_fft=N_FFT):
    """librosa.filters.mel(sr, n_fft, n_mels) with Slaney scale and area normalisation."""
    def hz_to_mel(f):
        f = np.asarray(f, dtype=np.float64)
        mels = f / (200.0 / 3)
        log_region = f >= 1000.0
        mels = np.where(log_region, 15.0 + np.log(np.maximum(f, 1e-10) / 1000.0) / (np.log(6.4) / 27.0), mels)
        return mels

    def mel_to_hz(m):
        m = np.asarray(m, dtype=np.float64)
        freqs = (200.0 / 3) * m
        return np.where(m >= 15.0, 1000.0 * np.exp((np.log(6.4) / 27.0) * (m - 15.0)), freqs)

    fft_freqs = np.linspace(0, sr / 2, n_fft // 2 + 1)
    mel_f = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(sr / 2), n_mels + 2))
    fdiff = np.diff(mel_f)
    ramps = mel_f[:, None] - fft_freqs[None, :]
    weights = np.zeros((n_mels, len(fft_freqs)))
    for i in range(n_mels):
        lower = -ramps[i] / fdiff[i]
        upper = ramps[i + 2] / fdiff[i + 1]
        weights[i] = np.maximum(0, np.minimum(lower, upper))
    weights *= (2.0 / (mel_f[2:n_mels + 2] - mel_f[:n_mels]))[:, None]
    return weights.astype(np.float32)


def make_vocabulary():
    tokens = [bytes([i]) for i in range(256)]
    words = [" hello", " world", "Hello", " the", " and", " of", " to", " a", " in", " is", " it", "ing",
             " -", " '", " (", "((", "))", " [", " ♪", "♪", " ♪♪", "--", ">>", " >>", "é", " café", " naïve",
             " speech", " model", " test", " Ostre", "vane", " 123", " ok", ".", ",", "?", "!"]
    for w in words:
        b = w.encode("utf-8")
        if b not in tokens:
            tokens.append(b)
    return tokens


class Special:
    def __init__(self, n_regular, n_vocab):
        self.eot = n_regular
        self.sot = n_regular + 1
        self.first_language = n_regular + 2
        self.timestamp_begin = n_vocab - TIMESTAMPS
        self.no_timestamps = self.timestamp_begin - 1
        self.no_speech = self.timestamp_begin - 2
        self.start_of_prev = self.timestamp_begin - 3
        self.start_of_lm = self.timestamp_begin - 4
        self.transcribe = self.timestamp_begin - 5
        self.translate = self.timestamp_begin - 6
        self.language_count = self.translate - self.first_language


def non_speech_tokens(vocab):
    """The symbols Whisper keeps out of its text, looked up as single tokens."""
    ids = {t: i for i, t in enumerate(vocab)}

    def longest_prefix(b):
        for n in range(len(b), 0, -1):
            if b[:n] in ids:
                return ids[b[:n]]
        return None

    symbols = list('"#()*+/:;<=>@[\\]^_`{|}~「」『』')
    symbols += "<< >> <<< >>> -- --- -( -[ (' (\" (( )) ((( ))) [[ ]] {{ }} ♪♪ ♪♪♪".split()
    misc = list("♩♪♫♬♭♮♯")
    result = set()
    for s in (" -", " '"):
        t = longest_prefix(s.encode())
        if t is not None:
            result.add(t)
    for s in symbols:
        for form in (s, " " + s):
            if form.encode() in ids:
                result.add(ids[form.encode()])
    for s in misc:
        for form in (s, " " + s):
            t = longest_prefix(form.encode())
            if t is not None:
                result.add(t)
    return result


def log_mel(audio, filters, padding):
    audio = torch.from_numpy(audio)
    if padding:
        audio = F.pad(audio, (0, padding))
    window = torch.hann_window(N_FFT)
    stft = torch.stft(audio, N_FFT, HOP, window=window, return_complex=True)
    magnitudes = stft[..., :-1].abs() ** 2
    mel = torch.from_numpy(filters) @ magnitudes
    log_spec = torch.clamp(mel, min=1e-10).log10()
    log_spec = torch.maximum(log_spec, log_spec.max() - 8.0)
    return (log_spec + 4.0) / 4.0


def round_bf16(x):
    return x.to(torch.bfloat16).to(torch.float32)


class Model:
    def __init__(self, w, hp, bf16_weights=()):
        self.w = w
        self.hp = hp
        # The matrices whose products round both operands to bf16.
        self.bf16 = {name: round_bf16(w[name]) for name in bf16_weights}
        self.cross = {}

    def weight(self, name):
        return self.bf16.get(name, self.w[name])

    def ln(self, x, p):
        return F.layer_norm(x, (x.shape[-1],), self.w[p + ".weight"], self.w[p + ".bias"], 1e-5)

    def lin(self, x, p, bias=True):
        name = p + ".weight"
        if name in self.bf16:
            x = round_bf16(x)
        return F.linear(x, self.weight(name), self.w[p + ".bias"] if bias else None)

    def conv(self, x, p, stride):
        name = p + ".weight"
        if name in self.bf16:
            x = round_bf16(x)
        return F.conv1d(x, self.weight(name), self.w[p + ".bias"], stride=stride, padding=1)

    def attn(self, x, xa, p, heads, mask):
        q = self.lin(x, p + ".query")
        if xa is None:
            k = self.lin(x, p + ".key", bias=False)
            v = self.lin(x, p + ".value")
        else:  # the keys and values of the audio, made once per window as the runtime does
            key = (p, id(xa))
            if key not in self.cross:
                self.cross = {k_: v_ for k_, v_ in self.cross.items() if k_[1] == id(xa)}
                self.cross[key] = (self.lin(xa, p + ".key", bias=False), self.lin(xa, p + ".value"))
            k, v = self.cross[key]
        n_ctx, d = q.shape
        dh = d // heads
        if self.bf16 and xa is None and mask is None and dh % 32 == 0:
            # The encoder's attention on the bf16 path: both products take bf16 operands.
            q = round_bf16(q).view(n_ctx, heads, dh).permute(1, 0, 2)
            k = round_bf16(k).view(k.shape[0], heads, dh).permute(1, 2, 0)
            v = round_bf16(v).view(v.shape[0], heads, dh).permute(1, 0, 2)
            weights = ((q @ k) * dh ** -0.5).softmax(dim=-1)
            wv = (round_bf16(weights) @ v).permute(1, 0, 2).reshape(n_ctx, d)
            return self.lin(wv, p + ".out")
        scale = dh ** -0.25
        q = q.view(n_ctx, heads, dh).permute(1, 0, 2) * scale
        k = k.view(k.shape[0], heads, dh).permute(1, 2, 0) * scale
        v = v.view(v.shape[0], heads, dh).permute(1, 0, 2)
        qk = q @ k
        if mask is not None:
            qk = qk + mask[:n_ctx, :n_ctx]
        wv = (qk.float().softmax(dim=-1) @ v).permute(1, 0, 2).reshape(n_ctx, d)
        return self.lin(wv, p + ".out")

    def block(self, x, xa, p, heads, mask):
        x = x + self.attn(self.ln(x, p + ".attn_ln"), None, p + ".attn", heads, mask)
        if xa is not None:
            x = x + self.attn(self.ln(x, p + ".cross_attn_ln"), xa, p + ".cross_attn", heads, None)
        h = self.ln(x, p + ".mlp_ln")
        return x + self.lin(F.gelu(self.lin(h, p + ".mlp.0")), p + ".mlp.2")

    def encode(self, mel):
        w = self.w
        x = F.gelu(self.conv(mel[None], "encoder.conv1", 1))
        x = F.gelu(self.conv(x, "encoder.conv2", 2))
        x = x[0].T + w["encoder.positional_embedding"]
        for i in range(self.hp["n_audio_layer"]):
            x = self.block(x, None, f"encoder.blocks.{i}", self.hp["n_audio_head"], None)
        return self.ln(x, "encoder.ln_post")

    def logits(self, tokens, audio):
        w = self.w
        n = len(tokens)
        x = w["decoder.token_embedding.weight"][tokens] + w["decoder.positional_embedding"][:n]
        mask = torch.empty(n, n).fill_(-np.inf).triu_(1)
        for i in range(self.hp["n_text_layer"]):
            x = self.block(x, audio, f"decoder.blocks.{i}", self.hp["n_text_head"], mask)
        x = self.ln(x, "decoder.ln")
        return x @ w["decoder.token_embedding.weight"].T


def random_weights(hp, rng, eot_bias, special):
    d = hp["n_audio_state"]
    w = {}

    def normal(*shape, std=0.1):
        return torch.from_numpy(rng.normal(0.0, std, size=shape).astype(np.float32))

    def sinusoids(length, channels):
        inc = math.log(10000) / (channels // 2 - 1)
        inv = torch.exp(-inc * torch.arange(channels // 2))
        t = torch.arange(length)[:, None] * inv[None, :]
        return torch.cat([torch.sin(t), torch.cos(t)], dim=1)

    w["encoder.conv1.weight"] = normal(d, hp["n_mels"], 3, std=0.2)
    w["encoder.conv1.bias"] = normal(d)
    w["encoder.conv2.weight"] = normal(d, d, 3, std=0.1)
    w["encoder.conv2.bias"] = normal(d)
    w["encoder.positional_embedding"] = sinusoids(hp["n_audio_ctx"], d)

    def block(p, cross):
        for ln in ["attn_ln", "mlp_ln"] + (["cross_attn_ln"] if cross else []):
            w[f"{p}.{ln}.weight"] = 1.0 + normal(d)
            w[f"{p}.{ln}.bias"] = normal(d)
        for a in ["attn"] + (["cross_attn"] if cross else []):
            for part in ["query", "key", "value", "out"]:
                gain = 3.0 if part == "out" else 1.0
                w[f"{p}.{a}.{part}.weight"] = normal(d, d, std=gain * d ** -0.5)
                if part != "key":
                    w[f"{p}.{a}.{part}.bias"] = normal(d)
        w[f"{p}.mlp.0.weight"] = normal(4 * d, d, std=d ** -0.5)
        w[f"{p}.mlp.0.bias"] = normal(4 * d)
        w[f"{p}.mlp.2.weight"] = normal(d, 4 * d, std=3.0 * (4 * d) ** -0.5)
        w[f"{p}.mlp.2.bias"] = normal(d)

    for i in range(hp["n_audio_layer"]):
        block(f"encoder.blocks.{i}", False)
    w["encoder.ln_post.weight"] = 1.0 + normal(d)
    w["encoder.ln_post.bias"] = normal(d)
    w["decoder.token_embedding.weight"] = normal(hp["n_vocab"], d, std=0.3)
    # Quieter special tokens, so that greedy decoding mostly picks text.
    w["decoder.token_embedding.weight"][special.sot:] *= 0.2
    w["decoder.positional_embedding"] = normal(hp["n_text_ctx"], d, std=1.0)
    for i in range(hp["n_text_layer"]):
        block(f"decoder.blocks.{i}", True)
    w["decoder.ln.weight"] = 1.0 + normal(d)
    bias = normal(d)
    if eot_bias:
        # Leans the output towards end-of-text so that greedy decoding stops on its own.
        e = w["decoder.token_embedding.weight"][special.eot]
        bias = bias + eot_bias * e / (e @ e)
    w["decoder.ln.bias"] = bias
    return w


GGML_F32, GGML_F16, GGML_Q5_0, GGML_Q8_0 = 0, 1, 6, 8
# width, heads, encoder layers, decoder layers
SHAPES = {"small": (64, 4, 2, 2), "tiny": (384, 6, 4, 4), "base": (512, 8, 6, 6), "turbo": (1280, 20, 4, 4)}
FILE_TYPES = {"f32": 0, "f16": 1, "q8_0": 7, "q5_0": 8}


def quantize_q8_0(rows):
    """ggml's q8_0 blocks of 32 along each row: fp16 scale, then 32 signed bytes."""
    blocks = rows.reshape(-1, 32).astype(np.float32)
    scale = np.abs(blocks).max(axis=1) / 127.0
    inverse = np.divide(1.0, scale, out=np.zeros_like(scale), where=scale != 0)
    q = np.round(blocks * inverse[:, None]).astype(np.int8)
    out = np.zeros(len(blocks), dtype=[("d", "<f2"), ("qs", "i1", 32)])
    out["d"] = scale.astype(np.float16)
    out["qs"] = q
    return out.tobytes()


def quantize_q5_0(rows):
    """ggml's q5_0 blocks of 32: fp16 scale, the fifth bits of the 32 values as a little-endian
    32-bit word, then 16 bytes whose low nibbles hold values 0-15 and high nibbles values 16-31."""
    blocks = rows.reshape(-1, 32).astype(np.float32)
    extreme = blocks[np.arange(len(blocks)), np.abs(blocks).argmax(axis=1)]
    scale = extreme / -16.0
    inverse = np.divide(1.0, scale, out=np.zeros_like(scale), where=scale != 0)
    q = np.minimum(31, (blocks * inverse[:, None] + 16.5).astype(np.int8)).astype(np.uint32)
    high = ((q >> 4) & 1) << np.arange(32, dtype=np.uint32)
    nibbles = (q[:, :16] & 0x0F) | ((q[:, 16:] & 0x0F) << 4)
    out = np.zeros(len(blocks), dtype=[("d", "<f2"), ("qh", "<u4"), ("qs", "u1", 16)])
    out["d"] = scale.astype(np.float16)
    out["qh"] = high.sum(axis=1, dtype=np.uint32)
    out["qs"] = nibbles.astype(np.uint8)
    return out.tobytes()


def dequantize(data, kind, shape):
    """The reference dequantisation of what quantize_* wrote."""
    if kind == "q8_0":
        blocks = np.frombuffer(data, dtype=[("d", "<f2"), ("qs", "i1", 32)])
        values = blocks["qs"].astype(np.float32) * blocks["d"].astype(np.float32)[:, None]
    else:
        blocks = np.frombuffer(data, dtype=[("d", "<f2"), ("qh", "<u4"), ("qs", "u1", 16)])
        bits = ((blocks["qh"][:, None] >> np.arange(32, dtype=np.uint32)) & 1).astype(np.int32)
        low = (blocks["qs"] & 0x0F).astype(np.int32)
        up = (blocks["qs"] >> 4).astype(np.int32)
        q = np.concatenate([low, up], axis=1) | (bits << 4)
        values = (q - 16).astype(np.float32) * blocks["d"].astype(np.float32)[:, None]
    return values.reshape(shape)


def stored_type(name, data, kind):
    """What a tensor is stored as: vectors, biases and positions stay fp32; matrices take the
    file's type, and those whose rows are not whole blocks of 32 (the convolutions) fp16."""
    if kind == "f32" or data.ndim < 2 or name in ("encoder.conv1.bias", "encoder.conv2.bias",
                                                  "encoder.positional_embedding", "decoder.positional_embedding"):
        return "f32"
    if kind == "f16" or data.ndim != 2 or data.shape[-1] % 32:
        return "f16"
    return kind


def packed_in_bf16(name, data, kind):
    """Whether the runtime's bf16 path runs this matrix's products in bf16: the ones that only meet
    many rows at once (packed at load when stored in fp32 or fp16; quantised ones stay as stored and
    are widened and packed a tile at a time)."""
    many_rows = name.startswith("encoder.") or ".cross_attn.key." in name or ".cross_attn.value." in name
    return many_rows and name.endswith(".weight") and data.ndim >= 2 and "_ln" not in name


def stored_values(weights, kind):
    """The weights as the runtime will see them after reading the file."""
    out = {}
    for name, tensor in weights.items():
        data = tensor.numpy()
        t = stored_type(name, data, kind)
        if t == "f16":
            data = data.astype(np.float16).astype(np.float32)
        elif t in ("q8_0", "q5_0"):
            packed = quantize_q8_0(data) if t == "q8_0" else quantize_q5_0(data)
            data = dequantize(packed, t, data.shape)
        out[name] = torch.from_numpy(np.ascontiguousarray(data, dtype=np.float32))
    return out


def write_ggml(path, hp, filters, vocab, weights, kind):
    with open(path, "wb") as f:
        f.write(struct.pack("<I", 0x67676D6C))
        for key in ["n_vocab", "n_audio_ctx", "n_audio_state", "n_audio_head", "n_audio_layer", "n_text_ctx",
                    "n_text_state", "n_text_head", "n_text_layer", "n_mels"]:
            f.write(struct.pack("<i", hp[key]))
        f.write(struct.pack("<i", FILE_TYPES[kind]))
        f.write(struct.pack("<ii", filters.shape[0], filters.shape[1]))
        f.write(filters.astype("<f4").tobytes())
        f.write(struct.pack("<i", len(vocab)))
        for t in vocab:
            f.write(struct.pack("<i", len(t)))
            f.write(t)
        for name, tensor in weights.items():
            data = tensor.numpy()
            if name in ("encoder.conv1.bias", "encoder.conv2.bias"):
                data = data.reshape(data.shape[0], 1)
            t = stored_type(name, data, kind)
            if t == "f32":
                type_id, payload = GGML_F32, data.astype("<f4").tobytes()
            elif t == "f16":
                type_id, payload = GGML_F16, data.astype("<f2").tobytes()
            elif t == "q8_0":
                type_id, payload = GGML_Q8_0, quantize_q8_0(data)
            else:
                type_id, payload = GGML_Q5_0, quantize_q5_0(data)
            encoded = name.encode()
            f.write(struct.pack("<iii", data.ndim, len(encoded), type_id))
            for extent in reversed(data.shape):
                f.write(struct.pack("<i", extent))
            f.write(encoded)
            f.write(payload)


def greedy(model, audio, prompt, special, suppressed, blank, sample_len):
    tokens = list(prompt)
    logits = model.logits(torch.tensor(tokens), audio)
    no_speech = logits[0].softmax(-1)[special.no_speech].item()
    sum_logprob = 0.0
    first = None
    out = []
    for step in range(sample_len):
        current = logits[-1].clone()
        if step == 0:
            current[blank] = -np.inf
        current[sorted(suppressed)] = -np.inf
        logprobs = F.log_softmax(current.double(), dim=-1)
        token = int(current.argmax())
        sum_logprob += logprobs[token].item()
        if first is None:
            first = logprobs[token].item()
        if token == special.eot:
            break
        out.append(token)
        tokens.append(token)
        logits = model.logits(torch.tensor(tokens), audio)
    return out, sum_logprob, first, no_speech


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--type", choices=sorted(FILE_TYPES), default="f32", help="how the file stores matrices")
    parser.add_argument("--f16", action="store_const", const="f16", dest="type")
    parser.add_argument("--eot-bias", type=float, default=0.0)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--sample-len", type=int, default=224)
    parser.add_argument("--n-mels", type=int, default=80)
    parser.add_argument("--languages", type=int, default=LANGUAGES, help="100 for the large-v3 layout")
    parser.add_argument("--shape", choices=sorted(SHAPES), default="small")
    parser.add_argument("--bf16", action="store_true", help="also what the bf16 path computes")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    torch.manual_seed(args.seed)
    torch.set_num_threads(1)
    rng = np.random.default_rng(args.seed)

    vocab = make_vocabulary()
    n_vocab = len(vocab) + 2 + args.languages + 6 + TIMESTAMPS
    width, heads, encoder_layers, decoder_layers = SHAPES[args.shape]
    hp = dict(n_vocab=n_vocab, n_audio_ctx=1500, n_audio_state=width, n_audio_head=heads, n_audio_layer=encoder_layers,
              n_text_ctx=448, n_text_state=width, n_text_head=heads, n_text_layer=decoder_layers, n_mels=args.n_mels)
    special = Special(len(vocab), n_vocab)
    filters = slaney_mel_filters(hp["n_mels"])
    weights = random_weights(hp, rng, args.eot_bias, special)
    write_ggml(os.path.join(args.out, "model.bin"), hp, filters, vocab, weights, args.type)
    weights = stored_values(weights, args.type)  # compute with what the file holds
    model = Model(weights, hp)

    # Four seconds of a gliding tone with a little noise.
    t = np.arange(4 * SAMPLE_RATE) / SAMPLE_RATE
    audio = (0.3 * np.sin(2 * np.pi * (200 + 300 * t) * t) + 0.01 * rng.normal(size=t.shape)).astype(np.float32)
    audio.tofile(os.path.join(args.out, "audio.f32"))

    with torch.no_grad():
        mel_full = log_mel(audio, filters, N_SAMPLES)
        content = mel_full.shape[-1] - N_FRAMES
        segment = mel_full[:, :content]
        segment = F.pad(segment, (0, N_FRAMES - segment.shape[-1]))
        segment.numpy().astype("<f4").tofile(os.path.join(args.out, "mel.f32"))

        suppressed = non_speech_tokens(vocab) | {special.transcribe, special.translate, special.sot,
                                                 special.start_of_prev, special.start_of_lm, special.no_speech}
        ids = {t: i for i, t in enumerate(vocab)}
        blank = [ids[b" "], special.eot]
        # A fixed continuation, to check the decoder's key/value cache one token at a time.
        steps = [72, 101, 108, 108, 111, 256, 270, 133]

        def run(model, suffix):
            encoded = model.encode(segment)
            encoded.numpy().astype("<f4").tofile(os.path.join(args.out, f"encoder{suffix}.f32"))
            lang_logits = model.logits(torch.tensor([special.sot]), encoded)[0]
            language = special.first_language + int(lang_logits[special.first_language:special.translate].argmax())
            prompt = [special.sot, language, special.transcribe, special.no_timestamps]
            model.logits(torch.tensor(prompt + steps), encoded).numpy().astype("<f4").tofile(
                os.path.join(args.out, f"steps_logits{suffix}.f32"))
            tokens, sum_logprob, first, no_speech = greedy(model, encoded, prompt, special, suppressed, blank,
                                                           args.sample_len)
            text = b"".join(vocab[t] for t in tokens if t < special.eot)
            ratio = len(text) / len(zlib.compress(text)) if text else 0.0
            return dict(language=language, prompt=prompt, tokens=tokens, sum_logprob=sum_logprob,
                        avg_logprob=sum_logprob / (len(tokens) + 1), first_logprob=first, no_speech_prob=no_speech,
                        text_hex=text.hex(), compression_ratio=ratio)

        result = run(Model(weights, hp), "")
        if args.bf16:
            packed = [name for name in weights if packed_in_bf16(name, weights[name].numpy(), args.type)]
            result["bf16"] = run(Model(weights, hp, packed), "_bf16")

    with open(os.path.join(args.out, "reference.json"), "w") as f:
        json.dump(dict(hparams=hp, eot=special.eot, steps=steps, suppressed=sorted(suppressed), **result), f)


if __name__ == "__main__":
    main()
