package qtest;

/** Values of every type through fields, methods and static members. */
public class Sample {
    public boolean flag = true;
    public byte b = 7;
    public char c = 'x';
    public short s = -300;
    public int i = 42;
    public long l = 1234567890123L;
    public float f = 0.1f;
    public double d = 2.5;
    public String name = "sample";
    public static int counter = 5;
    public static String label = "static text";

    public Sample() {}
    public Sample(String name, int i) { this.name = name; this.i = i; }

    public static int add(int a, int b) { return a + b; }
    public static String greet() { return "hello"; }
    public static float tenth() { return 0.1f; }
    public static String repeat(char ch, int n) {
        StringBuilder sb = new StringBuilder(n);
        for (int k = 0; k < n; ++k) sb.append(ch);
        return sb.toString();
    }
    public String concat(String a, int n, long l, double d, boolean z, byte b, short s, float f, char c) {
        return a + "|" + n + "|" + l + "|" + d + "|" + z + "|" + b + "|" + s + "|" + f + "|" + c;
    }
    public String wrappers(Integer i, Long l, Double d, Boolean z, Byte b, Short s, Float f, Character c) {
        return i + "|" + l + "|" + d + "|" + z + "|" + b + "|" + s + "|" + f + "|" + c;
    }
    public Integer boxed(int n) { return Integer.valueOf(n * 2); }
    public double half(double v) { return v / 2; }
    public String doubleText(double v) { return Double.toString(v); }
    public String boxedDoubleText(Double v) { return v.toString(); }
    public String describe(Object o) { return o == null ? "null" : o.getClass().getName(); }
    public int bytesSum(byte[] bytes) { int t = 0; for (byte x : bytes) t += x; return t; }
    public int charsLength(char[] chars) { return chars.length; }
    public int boxesLength(Byte[] bytes) { return bytes.length; }
    public byte[] bytes() { return new byte[] {1, 2, 3, 0, 'A'}; }
    public char[] chars() { return "chars".toCharArray(); }
    public String nothing() { return null; }
    public void fail(String why) { throw new IllegalStateException(why); }
    public int depth(int n) { if (n <= 0) throw new IllegalArgumentException("bottom"); return depth(n - 1); }
    public StringBuffer buffer(StringBuffer in) { return in.append("!"); }
    public Sample self() { return this; }
}
